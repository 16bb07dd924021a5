#pragma once
// Notifications about a saved file whose click shows the file in the
// desktop's file manager (gtk.file_notices.cpp).

#include <gio/gio.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "shell/result.hpp"

namespace shell::gtk {

class FileNotices {
public:
    FileNotices() = default;
    FileNotices(const FileNotices&) = delete;
    FileNotices& operator=(const FileNotices&) = delete;
    ~FileNotices();

    // The session bus; any thread. An error when there is none.
    Result<void> connect();
    // From now on, clicks on the notifications reach this object. Main
    // thread, after `connect`.
    void watch();
    // Shows the notification and remembers which file it shows; any thread
    // but the main one (it waits for the daemon's answer).
    Result<void> show(const std::string& app_name, const std::string& desktop_entry, const std::string& title,
                      const std::string& body, const std::filesystem::path& file);

private:
    static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                          GVariant* parameters, gpointer self);
    void signalled(const std::string& signal, GVariant* parameters);

    std::mutex mutex_;  // guards all three
    GDBusConnection* bus_ = nullptr;
    guint subscription_ = 0;
    std::map<guint32, std::string> files_;  // notification id -> the file's address
};

}  // namespace shell::gtk
