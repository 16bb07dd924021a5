#include "tray_base/updater/hand_over.hpp"

#include "shell/os.hpp"
#include "tray_base/updater/install.hpp"
#include "tray_base/updater/start_check.hpp"
#include "tray_base/updater/worker.hpp"

namespace tray_base::updater {

namespace {

// Steps 1 and 2: the worker downloads and verifies; nothing is left of a
// release that fails, also when the worker died half-way.
shell::Result<void> download_verified(const Updater& updater, const Update& update,
                                      const std::filesystem::path& release) {
    auto ok = download_release_in_worker(updater, update, release);
    if (!ok) {
        std::error_code ignored;
        std::filesystem::remove(release, ignored);
    }
    return ok;
}

}  // namespace

shell::Result<void> end_for_update(const shell::App& app) {
    app.cleanup_before_exit();
    app.terminate(0);
    return shell::success();
}

#if defined(_WIN32)

shell::Result<void> hand_over_to(const shell::App& app, const Updater& updater, const Update& update,
                                 const std::function<void()>& before_quit) {
    std::error_code ec;
    const WindowsInstallSettings settings{updater.install_mode, updater.installer_args,
                                          std::filesystem::temp_directory_path(ec),
                                          shell::os::environment_variable("SYSTEMROOT"), update.version};
    if (ec) return shell::error("temporary folder: " + ec.message());
    const auto release = temporary_sibling(settings.temp_dir / "update.download");
    if (auto ok = download_verified(updater, update, release); !ok) return ok;
    if (before_quit) before_quit();
    // The clean-up only once the installer runs: it waits for this process
    // to end before it starts a copy, and a launch that fails leaves the
    // client whole (its single-instance claim and icon).
    if (auto ok = start_installer_file(app, release, settings); !ok) return ok;
    return end_for_update(app);
}

#else

shell::Result<void> hand_over_to(const shell::App& app, const Updater& updater, const Update& update,
                                 const std::function<void()>& before_quit) {
    const auto release = temporary_sibling(app.executable_path());
    if (auto ok = download_verified(updater, update, release); !ok) return ok;
    if (before_quit) before_quit();
    if (auto ok = replace_executable_file(release, app.executable_path()); !ok) return ok;
    // The watcher starts the new copy once this process has ended.
    if (auto ok = leave_start_watcher_for(app, updater, update); !ok) return ok;
    return end_for_update(app);
}

#endif

}  // namespace tray_base::updater
