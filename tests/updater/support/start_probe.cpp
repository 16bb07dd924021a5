// A stand-in for the application in the tests of the start watcher: appends
// "run <version> <arguments...>" to the file FOTOLOOM_PROBE_LOG names, then
// confirms its start as the application does once its window and tray are
// up. Built with PROBE_FAILS it exits with status 3 instead (a release that
// cannot start); with PROBE_SILENT it runs a minute without confirming (a
// release that hangs at start).
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "shell/os.hpp"
#include "tray_base/updater/start_check.hpp"

int main(int argc, char** argv) {
    if (const char* log = std::getenv("FOTOLOOM_PROBE_LOG")) {
        std::ofstream out(log, std::ios::app);
        out << "run " << PROBE_VERSION;
        for (int i = 1; i < argc; ++i) out << ' ' << argv[i];
        out << '\n';
    }
#if defined(PROBE_FAILS)
    return 3;
#elif defined(PROBE_SILENT)
    std::this_thread::sleep_for(std::chrono::minutes(1));
    return 0;
#else
    shell::os::set_named_event(
        tray_base::updater::started_event_name("io.example.updater-test", shell::os::process_id()));
    return 0;
#endif
}
