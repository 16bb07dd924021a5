#pragma once
// Sends this process's standard error stream to a file while it lives, so
// that a test can read the diagnostic lines that any thread wrote.

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "eventually.hpp"
#include "temp_dir.hpp"

namespace fotoloom::cookies::testing {

class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
#ifdef _WIN32
        saved_ = ::_dup(2);
        std::FILE* file = ::_wfopen(file_.c_str(), L"wb");
        ::_dup2(::_fileno(file), 2);
        std::fclose(file);
        // Lines as the program writes them, without a carriage return added.
        ::_setmode(2, _O_BINARY);
#else
        saved_ = ::dup(2);
        std::FILE* file = std::fopen(file_.c_str(), "w");
        ::dup2(::fileno(file), 2);
        std::fclose(file);
#endif
    }
    ~StderrCapture() {
        std::fflush(stderr);
#ifdef _WIN32
        ::_dup2(saved_, 2);
        ::_close(saved_);
#else
        ::dup2(saved_, 2);
        ::close(saved_);
#endif
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string text() const {
        std::ifstream in(file_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Waits until `part` has been written; false after `timeout`.
    bool wait_for(const std::string& part,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
        return test_support::eventually([&] { return text().find(part) != std::string::npos; }, timeout);
    }

    std::size_t count(const std::string& part) const {
        const std::string all = text();
        std::size_t n = 0;
        for (auto at = all.find(part); at != std::string::npos; at = all.find(part, at + part.size())) ++n;
        return n;
    }

private:
    TempDir dir_;
    std::filesystem::path file_ = dir_.path() / "stderr.txt";
    int saved_ = -1;
};

}  // namespace fotoloom::cookies::testing
