// The update flow: what a check tells the user and the web content, and the
// hand-over to an update after the before-quit hook.
#include "tray_base/updater/flow.hpp"

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>

#include "shell/thread.hpp"
#include "tray_base/updater/announced_update.hpp"
#include "tray_base/updater/display_text.hpp"
#include "tray_base/updater/failed_update.hpp"
#include "tray_base/updater/hand_over.hpp"
#include "tray_base/updater/installation.hpp"
#include "tray_base/updater/installation_facts.hpp"
#include "tray_base/updater/plain_reason.hpp"
#include "tray_base/updater/start_gate.hpp"
#include "tray_base/updater/updater.hpp"
#include "tray_base/updater/worker.hpp"

namespace tray_base::updater {

namespace {

constexpr std::chrono::seconds kBetweenChecks{86'400};

// What the user sees; titles follow the display name and an em dash.
const char* const kCheckTitle = "Check for Updates";
const char* const kCheckFailed = "Could not check for updates.";
const char* const kAvailableTitle = "Update Available";

void emit_update_status(const shell::App& app, const std::string& status, std::optional<std::string> detail) {
    const nlohmann::json payload = {{"detail", detail ? nlohmann::json(*detail) : nlohmann::json(nullptr)},
                                    {"status", status}};
    (void)app.emit("updater:status", payload);
}

void show_message_box(const shell::App& app, const std::string& title, const std::string& text,
                      shell::BoxKind kind) {
    (void)app.message_box(title, text, kind);
}

void log_line(const std::string& text) {
    const std::string line = "[updater] " + text + "\n";
    std::fputs(line.c_str(), stderr);
}

std::string display_name(const shell::App& app) {
    if (auto hooks = app.state<TrayHooks>()) return hooks->display_name;
    return app.config().product_name;
}

// Why `version` failed to install before, when it did (failed_update.hpp).
std::optional<std::string> failed_before(const shell::App& app, const std::string& version) {
    auto folder = app.local_data_dir();
    if (!folder) return std::nullopt;
    auto failed = read_failed_update(*folder);
    if (!failed) return std::nullopt;
    auto recorded = parse_version(failed->version);
    auto offered = parse_version(version);
    if (!recorded || !offered || !(*recorded == *offered)) return std::nullopt;
    return display_text(failed->reason);
}

void hand_over_quit(const shell::App& app, bool starting) {
    if (auto hooks = app.state<TrayHooks>(); hooks && hooks->hand_over_quit)
        hooks->hand_over_quit(app, starting);
}

// One run's reporting: the display name and whether boxes are shown.
struct Report {
    const shell::App& app;
    std::string name;
    bool interactive;

    void box(const std::string& title, const std::string& text,
             shell::BoxKind kind = shell::BoxKind::information) const {
        if (interactive) show_message_box(app, name + " \u2014 " + title, text, kind);
    }
    // Errors can quote the release server; what it sent is made safe first.
    // The box says it in plain words, the diagnostic and the event in full.
    void failure(const std::string& line, const std::string& title, const std::string& lead,
                 const std::string& error) const {
        const std::string shown = display_text(error);
        log_line(line + shown);
        box(title, lead + "\n\n" + plain_reason(shown), shell::BoxKind::error);
        emit_update_status(app, "error", shown);
    }
};

// Tells the user of `version`: a manual check in its box, an automatic one
// in a notification unless the user was told of that version before (a
// notification that could not be shown is tried again at the next check).
void tell_once(const Report& report, const std::string& version, const std::string& text) {
    auto folder = report.app.local_data_dir();
    if (report.interactive) {
        report.box(kAvailableTitle, text);
    } else {
        if (folder && read_announced_update(*folder) == version) return;
        if (auto shown = report.app.notify(report.name + " \u2014 " + kAvailableTitle, text); !shown) {
            log_line("cannot tell of " + display_text(version) + ": " + shown.error());
            return;
        }
    }
    if (!folder) return;
    if (auto kept = record_announced_update(*folder, version); !kept)
        log_line("cannot remember that " + display_text(version) + " was told of: " + kept.error());
}

// An installation that cannot replace itself downloads nothing and writes
// nothing beside the executable: it says how this installation is updated.
void report_not_installed_here(const Report& report, const Updater& updater, const Update& update,
                               const std::string& available, UpdateRoute route) {
    const std::string version = display_text(update.version);
    const std::string how = how_it_is_updated(route, download_page(updater.endpoints));
    log_line("not installing " + version + " here: " + how);
    tell_once(report, update.version, available + how);
    emit_update_status(report.app, "available", version);
}

// Downloads and installs; returns only when the process goes on (the
// installation failed, or the shell's terminate returns). The client stays
// as it is while the release downloads, which may take long: only once the
// hand-over starts does a close request end the window, and the before-quit
// hook runs.
void install(const Report& report, const Updater& updater, const Update& update) {
    const shell::App& app = report.app;
    bool handing_over = false;
    auto start_hand_over = [&app, &handing_over] {
        handing_over = true;
        hand_over_quit(app, true);
    };
    const auto outcome = hand_over_to(app, updater, update, start_hand_over);
    if (outcome) return;
    // A quit the user asked for meanwhile stays asked for.
    if (handing_over) hand_over_quit(app, false);
    report.failure("install failed: ", "Update Failed", "Could not install the update.", outcome.error());
}

}  // namespace

shell::Plugin plugin() {
    return {"updater", [](shell::App&) -> shell::Result<void> { return shell::success(); }};
}

void start_update_thread(const shell::App& app, std::chrono::milliseconds first_check_wait) {
    // The only thread that checks, so one update at most is downloading or
    // installing. An asked check also serves as the timer's.
    (void)shell::start_thread("updater", [app, first_check_wait] {
        remove_update_leftovers(app);
        bool asked = wait_for_check(app, first_check_wait, Until::start_over);
        for (;;) {
            check_for_updates(app, asked);
            asked = wait_for_check(app, kBetweenChecks, Until::asked);
        }
    });
}

void start_manual_update_check(const shell::App& app) { ask_for_check(app); }

void check_for_updates(const shell::App& app, bool interactive) {
    const Report report{app, display_name(app), interactive};
    auto updater = create_updater(app.config());
    if (!updater) {
        report.failure("unavailable: ", kCheckTitle, kCheckFailed, updater.error());
        return;
    }
    if (interactive) emit_update_status(app, "checking", std::nullopt);

    // The request runs in the update worker: no HTTP client in this process.
    auto found = check_in_worker(*updater);
    if (!found) {
        report.failure("check failed: ", kCheckTitle, kCheckFailed, found.error());
        return;
    }
    if (!*found) {
        const std::string current = updater->current.to_string();
        report.box("Up to Date", "You're running the latest version (" + current + ").");
        emit_update_status(app, "uptodate", current);
        return;
    }

    const Update& update = **found;
    // The release server's version, of any length.
    const std::string version = display_text(update.version);
    log_line("found " + update.current_version + " -> " + version + ", downloading\u2026");
    const std::string available =
        "Version " + version + " is available (you have " + update.current_version + ").\n\n";
    if (!app.config().updater.install_allowed) {
        report.box(kAvailableTitle, available + "Install a release build to apply updates.");
        emit_update_status(app, "available", version);
        return;
    }

    // The platform sees the files; whether an administrator installed it
    // for every user is what its installer recorded.
    auto facts = installation_facts(app.executable_path());
    facts.per_machine = facts.per_machine || app.config().updater.per_machine;
    if (const auto route = update_route(facts); route != UpdateRoute::in_place) {
        report_not_installed_here(report, *updater, update, available, route);
        return;
    }

    // A version that failed to install is installed again only when asked.
    const auto failure = failed_before(app, update.version);
    if (failure && !interactive) {
        log_line("not installing " + version + " by itself: it could not be installed before: " + *failure);
        emit_update_status(app, "available", version);
        return;
    }
    const std::string retry = failure ? "It could not be installed last time: " + *failure + ".\n\n" : "";
    report.box(kAvailableTitle, available + retry + "Downloading and installing\u2026");
    if (!interactive) emit_update_status(app, "available", version);
    install(report, *updater, update);
}

}  // namespace tray_base::updater
