// Placing downloads and announcing their end.

#include "fotoloom/downloads.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <system_error>

#include "fotoloom/download_gate.hpp"
#include "shell/log_address.hpp"
#include "shell/os.hpp"
#include "shell/utf8.hpp"

namespace fotoloom {

namespace fs = std::filesystem;

fs::path DownloadReservations::reserve(const std::string& url,
                                       const std::function<fs::path(const TakenTest& reserved)>& choose,
                                       std::string renamed_from) {
    std::lock_guard lock(mutex_);
    auto reserved = [this](const fs::path& p) {
        return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.path == p; });
    };
    fs::path chosen = choose(reserved);
    entries_.push_back({url, chosen, std::move(renamed_from)});
    return chosen;
}

std::string DownloadReservations::release(const std::string& url, const std::optional<fs::path>& final_path) {
    std::lock_guard lock(mutex_);
    auto it = entries_.end();
    if (final_path) {
        it = std::find_if(entries_.begin(), entries_.end(),
                          [&](const Entry& e) { return e.path == *final_path; });
    }
    if (it == entries_.end()) {
        it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.url == url; });
    }
    if (it == entries_.end()) return {};
    std::string renamed_from = std::move(it->renamed_from);
    entries_.erase(it);
    return renamed_from;
}

std::size_t DownloadReservations::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

fs::path download_folder(const shell::App& app) {
    // An empty path counts as no answer, so the search moves on to the home folder and then to the
    // working directory.
    if (auto dir = app.downloads_dir(); dir && !dir->empty()) return *dir;
    if (auto home = app.home_dir(); home && !home->empty()) return *home / "Downloads";
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    return ec ? fs::path("Downloads") : cwd / "Downloads";
}

bool entry_exists(const fs::path& path) {
    std::error_code ec;
    // True when the entry's own metadata can be read; a dangling link counts.
    const auto type = fs::symlink_status(path, ec).type();
    // An entry whose status cannot be read counts as absent.
    return !ec && type != fs::file_type::not_found && type != fs::file_type::none;
}

// Created when missing. A folder that cannot be had (a redirected one on a
// share that is offline) is never replaced by another: the user would look
// for the file where it is not.
shell::Result<void> usable_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (fs::is_directory(folder, ec)) return shell::success();
    return shell::error(shell::os::path_to_utf8(folder) + " is not available");
}

shell::Result<fs::path> download_destination(const shell::App& app, const fs::path& proposed,
                                             const std::string& url, DownloadReservations& reservations) {
    const fs::path folder = download_folder(app);
    if (auto usable = usable_folder(folder); !usable) return usable.err();
    const std::string name = choose_file_name(proposed, url, {}, download_name_room(folder));
    const std::string own = choose_file_name(proposed, url);
    return reservations.reserve(
        url,
        [&](const TakenTest& reserved) {
            return unique_destination(
                folder, name, [&](const fs::path& p) { return reserved(p) || entry_exists(p); },
                std::chrono::system_clock::now());
        },
        is_short_stand_in(name, own) ? own : std::string());
}

// Gives the placeholder "file" for a missing, empty or malformed name, so the notification text is
// valid UTF-8.
std::string shown_download_name(const std::optional<fs::path>& final_path) {
    if (!final_path) return "file";
    auto name = file_name_text(*final_path);
    if (!name || name->empty() || !shell::valid_utf8(*name)) return "file";
    return *name;
}

void notify_download_finished(const shell::App& app, const std::optional<fs::path>& final_path, bool success,
                              const std::string& reason, const std::string& renamed_from) {
    const std::string name = shown_download_name(final_path);
    if (success) {
        std::string body = name + " saved to Downloads";
        if (!renamed_from.empty())
            body += ": the Downloads folder's path leaves no room for its own name, " + renamed_from;
        // A click on it shows the file in its folder.
        if (final_path)
            (void)app.notify_file("Fotoloom download complete", body, *final_path);
        else
            (void)app.notify("Fotoloom download complete", body);
    } else {
        (void)app.notify("Fotoloom download failed",
                         "Could not download " + name + (reason.empty() ? "" : ": " + reason));
    }
}

void notify_download_unplaced(const shell::App& app, const std::string& name, const std::string& why) {
    (void)app.notify("Fotoloom download failed", "Could not download " + name + ": " + why);
}

namespace {

// Whether the gate lets a requested download go; a refusal is told once
// in the log, and the bound once to the user as well.
bool admitted(const shell::App& app, DownloadGate& gate, const shell::DownloadEvent& event) {
    const auto outcome = gate.admit(event.origin);
    if (outcome.verdict == DownloadVerdict::foreign_without_click) {
        const std::string by = event.origin.initiator.empty() ? "an unknown document"
                                                              : shell::log_address(event.origin.initiator);
        std::fprintf(stderr, "[shell] download refused: %s started it without a click (%s)\n", by.c_str(),
                     shell::log_address(event.url).c_str());
    } else if (outcome.first_over_bound) {
        std::fprintf(stderr, "[shell] downloads refused: the page started more than %zu without a click\n",
                     automatic_downloads_per_page);
        notify_downloads_bounded(app);
    }
    return outcome.verdict == DownloadVerdict::allowed;
}

}  // namespace

void notify_downloads_bounded(const shell::App& app) {
    (void)app.notify("Fotoloom downloads refused", "The page started more than " +
                                                       std::to_string(automatic_downloads_per_page) +
                                                       " downloads without a click; the others were refused");
}

shell::DownloadHandler download_handler(shell::App app) {
    auto reservations = std::make_shared<DownloadReservations>();
    auto gate = std::make_shared<DownloadGate>();
    return [app = std::move(app), reservations, gate](shell::DownloadEvent& event) {
        if (event.kind == shell::DownloadEvent::Kind::requested) {
            if (!admitted(app, *gate, event)) return false;
            auto destination = download_destination(app, event.destination, event.url, *reservations);
            if (!destination) {
                // Cancelled: no `finished` follows, so the failure is told here.
                notify_download_unplaced(app, choose_file_name(event.destination, event.url),
                                         destination.error());
                return false;
            }
            event.destination = std::move(*destination);
        } else {
            const std::string renamed_from = reservations->release(event.url, event.final_path);
            notify_download_finished(app, event.final_path, event.success, event.reason, renamed_from);
        }
        return true;
    };
}

}  // namespace fotoloom
