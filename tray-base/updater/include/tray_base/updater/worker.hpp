#pragma once
// The update worker: the manifest check and the release download run in a
// short-lived worker (a child process of this executable, see
// shell/worker.hpp), so the HTTP client and its TLS stack are never mapped
// in the resident application. The worker answers with JSON lines:
//   {"done": true}            the last byte of the release has arrived
//   {"result": ...}           the outcome: the update (or null) of a check,
//                             true for a verified download or a watcher
//                             left behind
//   {"error": "..."}          the failure, with the text the in-process
//                             operation would give
// The caller gets exactly what the in-process operation would give, or a
// one-line error beginning "update worker: " when the worker cannot start,
// dies or answers something else.

#include <filesystem>
#include <functional>
#include <optional>

#include "shell/result.hpp"
#include "shell/worker.hpp"
#include "tray_base/updater/start_check.hpp"
#include "tray_base/updater/updater.hpp"

namespace tray_base::updater {

// The role the executable's `main` serves.
shell::WorkerRole worker_role();

// `check`, run by the worker.
shell::Result<std::optional<Update>> check_in_worker(const Updater& updater);

// `download_release`, run by the worker.
shell::Result<void> download_release_in_worker(const Updater& updater, const Update& update,
                                               const std::filesystem::path& path,
                                               const std::function<void()>& on_done = {});

// `leave_start_watcher`, run by the worker (a process with one thread, which
// the watcher is forked from). Linux only.
shell::Result<void> start_watcher_in_worker(const Updater& updater, const StartCheck& check);

}  // namespace tray_base::updater
