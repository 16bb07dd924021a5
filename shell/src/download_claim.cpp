// A name is claimed by creating the file: checking first and creating later
// would let two downloads take the same name.
#include "shell/download_claim.hpp"

#include <cstdio>

#include "shell/log_address.hpp"
#include "shell/os.hpp"

namespace shell {

namespace {

constexpr int claim_attempts = 3;

}  // namespace

std::optional<ClaimedDestination> claim_download_destination(const DownloadHandler& handler,
                                                             const std::string& url,
                                                             const std::filesystem::path& proposed,
                                                             const DownloadOrigin& origin) {
    for (int attempt = 0; attempt < claim_attempts; ++attempt) {
        DownloadEvent event;
        event.kind = DownloadEvent::Kind::requested;
        event.url = url;
        event.destination = proposed;
        event.origin = origin;
        if (!handler(event)) return std::nullopt;
        auto created = os::create_new_file(event.destination);
        if (created && !*created) continue;
        return ClaimedDestination{event.destination, created.ok()};
    }
    std::fprintf(stderr, "[shell] download: no free name for %s\n", log_address(url).c_str());
    return std::nullopt;
}

}  // namespace shell
