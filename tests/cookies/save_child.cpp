// A process that saves a changing cookie set in a loop until it is killed.
// After each save that reached the file it writes "saved <generation>" on a
// line of its standard output, so that the test knows when it saves.
// Usage: cookie_save_child <app data folder> <machine id file>
#include "save_child.hpp"

#include <cstdio>
#include <string>

#include "fotoloom/cookies/persist.hpp"
#ifdef _WIN32
#include "shell/protection/user_protection.hpp"
#else
#include "shell/protection/sealing_protection.hpp"
#endif
#include "shell/testing/test_shell.hpp"

int main(int argc, char** argv) {
    using namespace fotoloom::cookies;
    if (argc != 3) return 2;
    shell::testing::TestShell shell;
    shell.set_app_data_dir(std::filesystem::path(argv[1]));
#ifdef _WIN32
    // DPAPI for this user; the machine id is a Linux key file's concern.
    shell.set_data_protection(shell::make_user_protection(std::filesystem::path(argv[1])));
#else
    shell.set_data_protection(shell::make_sealing_protection(
        {shell::make_file_key_store(argv[1], {std::filesystem::path(argv[2])})}));
#endif
    shell::App app = shell.start(shell.builder());
    shell::Window window;
    shell.on_main([&] {
        shell::WindowOptions options;
        options.label = "main";
        window = app.create_window(options).value();
    });
    for (long generation = 0;; ++generation) {
        for (int i = 0; i < crash_test::cookies_per_set; ++i)
            shell.put_cookie(crash_test::cookie(i, generation));
        auto saved = persist_cookies(app, window);
        if (!saved) {
            std::fprintf(stderr, "save: %s\n", saved.error().c_str());
            continue;
        }
        std::printf("saved %ld\n", generation);
        std::fflush(stdout);
    }
}
