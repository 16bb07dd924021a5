#pragma once
// Downloads of the main web view: each one is saved straight into the user's
// download folder under a name that overwrites nothing, and its end is
// announced with a desktop notification.

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "fotoloom/download_names.hpp"
#include "shell/app.hpp"

namespace fotoloom {

// Destinations handed to downloads that have not finished yet. Such a name
// counts as taken, so two downloads that start together never share a file.
// Any thread.
class DownloadReservations {
public:
    // Chooses a destination with `choose` while no other choice runs, and
    // reserves it for the download of `url`. `choose` receives a test that
    // says whether a path is reserved.
    // `renamed_from`: the download's own name, when it is saved under a short
    // one instead.
    std::filesystem::path reserve(
        const std::string& url, const std::function<std::filesystem::path(const TakenTest& reserved)>& choose,
        std::string renamed_from = {});
    // Frees the reservation of a finished download: the one for its final
    // path, else the oldest one for its address. Its `renamed_from`.
    std::string release(const std::string& url, const std::optional<std::filesystem::path>& final_path);
    std::size_t size() const;

private:
    struct Entry {
        std::string url;
        std::filesystem::path path;
        std::string renamed_from;
    };
    mutable std::mutex mutex_;
    std::deque<Entry> entries_;
};

// The user's Downloads folder; when the platform names none, "Downloads" in
// the home folder; when there is no home folder, "Downloads" in the working
// directory.
std::filesystem::path download_folder(const shell::App& app);

// Whether an entry (file, folder or link) exists at `path`.
bool entry_exists(const std::filesystem::path& path);

// Where a requested download goes: the download folder (created when
// missing) joined with the first free variant of its name. An error naming
// the folder when it cannot be had.
shell::Result<std::filesystem::path> download_destination(const shell::App& app,
                                                          const std::filesystem::path& proposed,
                                                          const std::string& url,
                                                          DownloadReservations& reservations);

// Announces a download that could not start: "Could not download {name}: {why}".
void notify_download_unplaced(const shell::App& app, const std::string& name, const std::string& why);

// The name the notification shows: the final path's last component, or "file".
std::string shown_download_name(const std::optional<std::filesystem::path>& final_path);

// Announces a finished download, a failure with its cause when there is
// one; every error is swallowed.
// A download saved under a short name instead of its own (`renamed_from`)
// says so.
void notify_download_finished(const shell::App& app, const std::optional<std::filesystem::path>& final_path,
                              bool success, const std::string& reason = {},
                              const std::string& renamed_from = {});

// Announces that a page reached the bound of downloads without a click.
void notify_downloads_bounded(const shell::App& app);

// The main web view's download handler. It cancels a download that the
// download gate refuses (a frame of another site without a click, a page
// over its bound), and one whose download folder cannot be had, saying so.
shell::DownloadHandler download_handler(shell::App app);

}  // namespace fotoloom
