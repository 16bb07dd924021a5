// A program that runs the Win32 backend's loop as a single instance, for the
// two-process tests. The first copy writes "ready" into the file named by its
// first argument once its loop runs, and "second:" followed by the arguments
// of a second launch, one per line, when one hands over; then it ends. Asked
// to end (the session's end, an installer), it writes "quitting" and ends,
// unless its second argument is "--deaf", as a copy that no longer answers.

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "shell/backend.hpp"
#include "shell/win32/backend.hpp"

namespace {

class NoHost : public shell::Host {
public:
    void window_event(shell::WindowImpl&, shell::WindowEvent&) override {}
    void page_load(shell::WindowImpl&, const shell::PageLoadEvent&) override {}
    void window_closed(shell::WindowImpl&) override {}
    void session_ending() override {
        if (on_ending) on_ending();
    }
    std::function<void()> on_ending;
};

void write_whole(const std::wstring& path, const std::string& text) {
    const std::wstring tmp = path + L".tmp";
    {
        std::ofstream out(tmp.c_str(), std::ios::binary);
        out << text;
    }
    // The test reads the report meanwhile, and Windows replaces no file that
    // another program has open: try again until its read is over.
    for (int tries = 0; tries < 500; ++tries) {
        if (MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return;
        Sleep(10);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    if (argc < 2) return 2;
    const std::wstring report = argv[1];
    shell::Config config;
    config.product_name = "InstanceProbe";
    config.identifier = "io.github.fotoloom.tests.instance-probe";
    NoHost host;
    auto backend = shell::win32::make_backend();
    (void)backend->init(config, host);
    backend->single_instance([&](std::vector<std::string> args, std::string cwd) {
        std::string text = "second:\ncwd=" + cwd + "\n";
        for (auto& a : args) text += a + "\n";
        write_whole(report, text);
        backend->exit(0);
    });
    if (argc < 3 || std::wstring(argv[2]) != L"--deaf") {
        host.on_ending = [&] {
            write_whole(report, "quitting");
            backend->exit(0);
        };
    }
    const int status = backend->run([&] { write_whole(report, "ready"); });
    return status;
}
