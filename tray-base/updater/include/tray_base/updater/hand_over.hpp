#pragma once
// Handing the installation over to a newer release, and the protocol
// between the three programs that take part: the old copy (this process),
// the installer, and the new copy. Written down here once; start_check.hpp,
// failed_update.hpp, install.hpp and packaging/windows point here.
//
// The old copy, in `hand_over_to`, one sequence per platform:
//   1. download: the update worker streams the release into a file of its
//      own (Windows: a new name in the temporary folder; Linux: a new name
//      beside the executable, so that putting it in place is one rename);
//   2. verify: the worker checks the signature before the file is used; a
//      release that fails is removed and the client goes on as it was;
//   3. before-quit: the quitting flag is set and the before-quit hook runs
//      (the cookies are saved), only now: during the download a closed
//      window was only hidden;
//   4. launch: Windows starts the installer; Linux puts the new executable
//      in place of the running one, keeps the previous one beside it and
//      leaves the start watcher behind;
//   5. end: the shell's clean-up (the single-instance claim, the icon),
//      then status 0. Nothing else in the updater ends the process.
//   A launch that fails returns the error: the client stays whole, and the
//   flow clears the quitting flag and reports it.
//
// The running copy is asked to quit (Windows) by WM_CLOSE to its message-
// only dispatcher window, the class "FotoloomShellDispatcher" named after
// its identifier (shell/win32): it quits as its tray's Quit does, with its
// save, and is ended only past `running_copy_quit_grace` (shell/win32). The NSIS installer sends it
// itself; the MSI package runs the installed program with `--quit-running`
// (src/main.cpp), which does the same. It does so only when the installed
// program knows that switch: a package that installs such a program writes
// the registry value `QuitsRunningCopy` under HKCU\Software\<identifier>,
// which the next package looks for first.
//
// The new copy's first start is checked by the NSIS installer (started with
// /R) and on Linux by the start watcher (start_check.hpp); the MSI package
// starts it (AUTOLAUNCHAPP) and checks nothing. The checker starts the new
// copy and waits for the named event "<identifier>.started.<its process
// id>" (`started_event_name`; "Local\" before it on Windows), which the new
// copy sets once its window and tray are up (`confirm_started`). A copy
// that ends first, or stays silent for 30 s (`kStartCheckWait`), is ended.
//
// The kept copy: the previous files, kept until the new copy has confirmed
// (NSIS: hard links, else copies, in ".update-previous" in the installation
// folder; Linux: `previous_executable`, ".<name>.previous" beside it). On a
// failure they go back and the previous version starts again with the same
// arguments; on success they are removed.
//
// The record (failed_update.hpp), in the local application data folder
// (<LOCALAPPDATA>\<identifier> on Windows): "failed-update.txt", two lines,
// the version and the reason, written by whatever saw the failure (the NSIS
// installer, the Linux start watcher, the old copy when Windows refuses to
// start the installer), removed by a confirmed start; the flow then installs
// that version again only when the user asks. Beside it "update.log", a
// dated line per installation and per failure.

#include <filesystem>
#include <functional>

#include "shell/app.hpp"
#include "shell/result.hpp"
#include "tray_base/updater/updater.hpp"

namespace tray_base::updater {

// Downloads, verifies, runs `before_quit`, launches and ends the process.
// Returns only when the process goes on: a failure (the client as it was
// before, apart from what `before_quit` did), or where the shell's
// terminate returns.
shell::Result<void> hand_over_to(const shell::App& app, const Updater& updater, const Update& update,
                                 const std::function<void()>& before_quit);

// The file step 1 downloads beside: the release goes to a
// `hidden_unique_sibling` of it.
shell::Result<std::filesystem::path> download_place(const shell::App& app);

// Removes what a download of step 1 left when its process died (a kill, a
// power cut): the names of its own scheme beside `download_place`, except
// one another copy is writing. The thread "updater" runs it before its
// first check.
void remove_update_leftovers(const shell::App& app);

// The end of a hand-over: the shell's clean-up, then status 0.
shell::Result<void> end_for_update(const shell::App& app);

}  // namespace tray_base::updater
