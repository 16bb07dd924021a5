// The first start of a new version: the signal the application gives, and
// on Linux the watcher that waits for it (hand_over.hpp).
#include "tray_base/updater/start_check.hpp"

#include <nlohmann/json.hpp>

#include "shell/os.hpp"
#include "tray_base/updater/updater.hpp"
#include "tray_base/updater/worker.hpp"

namespace tray_base::updater {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string utf8(const fs::path& path) { return shell::os::path_to_utf8(path); }
fs::path path_of(const json& j) { return shell::os::path_from_utf8(j.get<std::string>()); }

}  // namespace

// Both sides must build the same name: identifier "app" and process 4321 give "app.started.4321".
// The watcher uses its child's process id, which the exec keeps.
std::string started_event_name(std::string_view identifier, unsigned long process_id) {
    return std::string(identifier) + ".started." + std::to_string(process_id);
}

void confirm_started(const shell::App& app) {
    // Built here and copied into the lambda, which may run after this function has returned.
    const std::string name = started_event_name(app.config().identifier, shell::os::process_id());
    (void)app.dispatch([name] { shell::os::set_named_event(name); });
}

// Must keep the same keys as start_check_from_json(). Paths travel as UTF-8 and the wait as whole
// milliseconds.
json start_check_to_json(const StartCheck& c) {
    json j = {{"program", utf8(c.program)},
              {"previous", utf8(c.previous)},
              {"args", c.args},
              {"version", c.version},
              {"previous_version", c.previous_version},
              {"identifier", c.identifier},
              {"state_dir", utf8(c.state_dir)},
              {"parent", c.parent},
              {"wait_ms", c.wait.count()}};
    // An unset mask is left out, so that reading it back gives an unset mask again and not 0.
    if (c.file_mask) j["file_mask"] = *c.file_mask;
    return j;
}

// A missing key or a wrong type throws a nlohmann::json exception; only "file_mask" may be absent.
StartCheck start_check_from_json(const json& j) {
    StartCheck c;
    c.program = path_of(j.at("program"));
    c.previous = path_of(j.at("previous"));
    c.args = j.at("args").get<std::vector<std::string>>();
    c.version = j.at("version").get<std::string>();
    c.previous_version = j.at("previous_version").get<std::string>();
    c.identifier = j.at("identifier").get<std::string>();
    c.state_dir = path_of(j.at("state_dir"));
    c.parent = j.at("parent").get<unsigned long>();
    c.wait = std::chrono::milliseconds(j.at("wait_ms").get<long long>());
    if (j.contains("file_mask")) c.file_mask = j.at("file_mask").get<unsigned>();
    return c;
}

// "/opt/app/tool" gives "/opt/app/.tool.previous". Staying in the same folder lets the watcher put
// the old program back with a rename, which cannot cross file systems.
fs::path previous_executable(const fs::path& target) {
    return target.parent_path() / ("." + target.filename().string() + ".previous");
}

// Collects what the watcher needs while this application still runs, then hands it over through
// the worker.
shell::Result<void> leave_start_watcher_for(const shell::App& app, const Updater& updater,
                                            const Update& update) {
    StartCheck check;
    check.program = app.executable_path();
    check.previous = previous_executable(check.program);
    const auto& args = app.args();
    // The first argument is the program's own name, which the watcher adds again when it starts
    // the program.
    if (!args.empty()) check.args.assign(args.begin() + 1, args.end());
    check.version = update.version;
    check.previous_version = update.current_version;
    check.identifier = app.config().identifier;
    // Without a data folder state_dir stays empty, and the watcher then skips its log and its
    // failure record.
    if (auto dir = app.local_data_dir()) check.state_dir = *dir;
    // The watcher waits for this process to end before it starts the new version.
    check.parent = shell::os::process_id();
    check.file_mask = app.user_file_mask();
    if (auto ok = start_watcher_in_worker(updater, check); !ok)
        return shell::error("start check: " + ok.error());
    return shell::success();
}

}  // namespace tray_base::updater
