// The download rule and its count per page.

#include "fotoloom/download_gate.hpp"

#include <utility>

#include "fotoloom/service_sites.hpp"

namespace fotoloom {

DownloadVerdict download_verdict(bool from_service, bool user_gesture, std::size_t automatic_before) {
    if (user_gesture) return DownloadVerdict::allowed;
    if (!from_service) return DownloadVerdict::foreign_without_click;
    if (automatic_before >= automatic_downloads_per_page) return DownloadVerdict::over_bound;
    return DownloadVerdict::allowed;
}

DownloadGate::Outcome DownloadGate::admit(const shell::DownloadOrigin& origin) {
    // Nothing to judge by: the engine did not say.
    if (!origin.told) return {};
    // Unknown initiators (the web view did not say, or the page hid its
    // address) count as strangers.
    const bool from_service = !origin.initiator.empty() && on_service_site(origin.initiator);
    std::lock_guard lock(mutex_);
    if (origin.page != page_) {
        page_ = origin.page;
        automatic_ = 0;
        told_ = false;
    }
    Outcome outcome;
    outcome.verdict = download_verdict(from_service, origin.user_gesture, automatic_);
    if (outcome.verdict == DownloadVerdict::allowed && !origin.user_gesture) ++automatic_;
    if (outcome.verdict == DownloadVerdict::over_bound)
        outcome.first_over_bound = !std::exchange(told_, true);
    return outcome;
}

}  // namespace fotoloom
