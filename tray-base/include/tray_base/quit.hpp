#pragma once
// Quit, and the save before the desktop session ends.

#include <string>
#include <vector>

#include "shell/app.hpp"

namespace tray_base {

// `program --quit` asks the running copy to quit as its tray's Quit does
// (the desktop entry's "Quit" action runs it); with no copy running it ends
// at once.
inline constexpr const char* quit_argument = "--quit";
// Whether a command line (the program path first) asks for that.
bool asks_to_quit(const std::vector<std::string>& args);

// Sets QuittingFlag and starts the thread "quit", which runs the before-quit
// hook (at most 5 s) and then quit_now on the main thread. Returns at once.
// The tray's Quit and the end of the desktop session both end this way.
void request_quit(const shell::App& app);
// The system asks whether the session may end, and it may still be called
// off: runs the before-quit hook once on a worker, leaving it in its slot
// for the quit that follows if the session does end. Ends nothing; returns
// at once.
void save_before_session_end(const shell::App& app);
// Destroys the main window, hides the tray icon and exits with status 0.
void quit_now(const shell::App& app);

}  // namespace tray_base
