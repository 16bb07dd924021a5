// Installing an update: the release downloaded and verified by the update
// worker, then handed over to. Kept apart from the check and the download,
// which the worker runs, so that the worker carries no installer code.
#include "shell/os.hpp"
#include "tray_base/updater/install.hpp"
#include "tray_base/updater/updater.hpp"
#include "tray_base/updater/worker.hpp"

namespace tray_base::updater {

shell::Result<Installed> download_and_install(const shell::App& app, const Updater& updater,
                                              const Update& update,
                                              const std::function<void()>& before_hand_over) {
#if defined(_WIN32)
    std::error_code ec;
    WindowsInstallSettings settings{updater.install_mode, updater.installer_args,
                                    std::filesystem::temp_directory_path(ec),
                                    shell::os::environment_variable("SYSTEMROOT"), update.version};
    if (ec) return shell::error("temporary folder: " + ec.message());
    const auto release = temporary_sibling(settings.temp_dir / "update.download");
#else
    // Beside the executable, so that putting it in place is one rename.
    const auto release = temporary_sibling(app.executable_path());
#endif
    if (auto ok = download_release_in_worker(updater, update, release); !ok) {
        std::error_code ignored;
        std::filesystem::remove(release, ignored);  // also when the worker died half-way
        return ok.err();
    }
    if (before_hand_over) before_hand_over();
#if defined(_WIN32)
    if (auto ok = install_windows_file(app, release, settings); !ok) return ok.err();
    return Installed::handed_over;
#else
    if (auto ok = replace_executable_file(release, app.executable_path()); !ok) return ok.err();
    return Installed::restart_needed;
#endif
}

}  // namespace tray_base::updater
