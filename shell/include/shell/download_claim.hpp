#pragma once
// The destination of a new download, chosen by the application and claimed
// by creating the file, the same way in every backend.

#include <filesystem>
#include <optional>
#include <string>

#include "shell/window.hpp"

namespace shell {

struct ClaimedDestination {
    std::filesystem::path path;
    // Whether the empty file at `path` is this download's own. When the claim
    // failed for another reason than a taken name, the web view meets that
    // failure again when it writes, and the download fails there.
    bool own_file = false;
};

// Asks `handler` where the download from `url` goes (`proposed` is the web
// view's own choice) and claims that name. The handler is asked again, a few
// times, when another download or program took the name in between. Nothing
// when the handler cancels the download or no free name turns up (logged).
std::optional<ClaimedDestination> claim_download_destination(const DownloadHandler& handler,
                                                             const std::string& url,
                                                             const std::filesystem::path& proposed,
                                                             const DownloadOrigin& origin = {});

}  // namespace shell
