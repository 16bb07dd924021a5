#pragma once
// Which downloads a page may start: a click lets any through; without one,
// only the service's own pages may download, and only so many times per page,
// so that no frame of another site (an advert) saves files unasked and no
// page fills the disk.

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "shell/window.hpp"

namespace fotoloom {

// Enough for a page that saves a few dozen photos the user selected earlier;
// far short of what fills a disk.
inline constexpr std::size_t automatic_downloads_per_page = 30;

enum class DownloadVerdict { allowed, foreign_without_click, over_bound };

// The rule alone: `automatic_before` is how many downloads without a click
// the page has started already.
DownloadVerdict download_verdict(bool from_service, bool user_gesture, std::size_t automatic_before);

// Counts each page's downloads without a click. A download whose origin
// the web view does not tell goes as it comes. Any thread.
class DownloadGate {
public:
    struct Outcome {
        DownloadVerdict verdict = DownloadVerdict::allowed;
        // The first refusal over the bound on this page: the one to tell.
        bool first_over_bound = false;
    };
    Outcome admit(const shell::DownloadOrigin& origin);

private:
    std::mutex mutex_;
    std::uint64_t page_ = 0;
    std::size_t automatic_ = 0;
    bool told_ = false;
};

}  // namespace fotoloom
