#include "tray_base/updater/hand_over.hpp"

#include <cstdio>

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

void remove_update_leftovers(const shell::App& app) {
    auto place = download_place(app);
    if (!place) return;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(place->parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        if (is_hidden_unique_sibling_of(it->path(), *place) && shell::os::remove_abandoned(it->path()))
            std::fputs(("[updater] removed an unfinished download: " +
                        shell::os::path_to_utf8(it->path().filename()) + "\n")
                           .c_str(),
                       stderr);
    }
}

shell::Result<void> end_for_update(const shell::App& app) {
    app.cleanup_before_exit();
    app.terminate(0);
    return shell::success();
}

#if defined(_WIN32)

shell::Result<std::filesystem::path> download_place(const shell::App&) {
    std::error_code ec;
    const auto folder = std::filesystem::temp_directory_path(ec);
    if (ec) return shell::error("temporary folder: " + ec.message());
    return folder / "update.download";
}

shell::Result<void> hand_over_to(const shell::App& app, const Updater& updater, const Update& update,
                                 const std::function<void()>& before_quit) {
    std::error_code ec;
    const WindowsInstallSettings settings{updater.install_mode, updater.installer_args,
                                          std::filesystem::temp_directory_path(ec),
                                          shell::os::environment_variable("SYSTEMROOT"), update.version};
    if (ec) return shell::error("temporary folder: " + ec.message());
    auto place = download_place(app);
    if (!place) return place.err();
    const auto release = hidden_unique_sibling(*place);
    if (auto ok = download_verified(updater, update, release); !ok) return ok;
    if (before_quit) before_quit();
    // The clean-up only once the installer runs: it waits for this process
    // to end before it starts a copy, and a launch that fails leaves the
    // client whole (its single-instance claim and icon).
    if (auto ok = start_installer_file(app, release, settings); !ok) return ok;
    return end_for_update(app);
}

#else

namespace {

// Undoes replace_executable_file: the previous executable back in its place.
void put_previous_back(const std::filesystem::path& program) {
    std::error_code ignored;
    std::filesystem::rename(previous_executable(program), program, ignored);
}

}  // namespace

shell::Result<std::filesystem::path> download_place(const shell::App& app) { return app.executable_path(); }

shell::Result<void> hand_over_to(const shell::App& app, const Updater& updater, const Update& update,
                                 const std::function<void()>& before_quit) {
    auto place = download_place(app);
    if (!place) return place.err();
    const auto release = hidden_unique_sibling(*place);
    if (auto ok = download_verified(updater, update, release); !ok) return ok;
    if (before_quit) before_quit();
    if (auto ok = replace_executable_file(release, app.executable_path()); !ok) return ok;
    // The watcher starts the new copy once this process has ended; without
    // it nothing would, and the client stays as it was.
    if (auto ok = leave_start_watcher_for(app, updater, update); !ok) {
        put_previous_back(app.executable_path());
        return ok;
    }
    return end_for_update(app);
}

#endif

}  // namespace tray_base::updater
