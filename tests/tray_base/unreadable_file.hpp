#pragma once
// A file that is there but cannot be read, as one a backup or sync tool
// holds without sharing it: on Windows a file held open with no sharing, on
// Linux a socket in its place (open fails at once, even for root).

#include <filesystem>
#include <string>

namespace tray_base::test {

class UnreadableFile {
public:
    explicit UnreadableFile(std::filesystem::path path);
    ~UnreadableFile();
    UnreadableFile(const UnreadableFile&) = delete;
    UnreadableFile& operator=(const UnreadableFile&) = delete;

    // Lets go, leaving `text` as the file, as the tool leaves it.
    void release(const std::string& text);
    // Whether nothing was written in its place while it was held.
    bool untouched() const;

private:
    std::filesystem::path path_;
    void* handle_ = nullptr;  // Windows: the holding handle
    int socket_ = -1;         // Linux: the socket in the file's place
    bool released_ = false;
};

}  // namespace tray_base::test
