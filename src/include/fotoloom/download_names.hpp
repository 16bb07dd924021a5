#pragma once
// File names for downloads: which name a download gets, and the first free
// variant of it in the download folder. Pure functions over names and an
// "is this path taken" test, so that every rule can be checked alone.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace fotoloom {

// Which platform's file-name rules apply. Windows also refuses ':' and the
// reserved device names.
struct NameRules {
    bool windows = std::filesystem::path::preferred_separator == '\\';
};

inline constexpr std::string_view fallback_download_name = "download";
inline constexpr unsigned max_numbered_name = 9999;

// The longest file name the file system takes: 255 bytes of UTF-8 on POSIX
// systems, 255 UTF-16 code units on Windows.
inline constexpr std::size_t max_file_name_length = 255;
// Kept free for what the uniqueness search adds to a name: its longest form
// is " (20261214-063015-99999)".
inline constexpr std::size_t name_variant_room = 24;
// An extension at most this long is always kept: it is how the system
// knows what opens the file.
inline constexpr std::size_t max_kept_extension_length = 16;
// The fewest characters of its own a shortened name keeps before its
// extension; where not even those fit, the download gets the short name
// "download" with its extension.
inline constexpr std::size_t min_readable_stem_length = 8;
// The longest name the uniqueness search starts from.
inline constexpr std::size_t max_download_name_length = max_file_name_length - name_variant_room;
// The longest whole path, in the same units: MAX_PATH less its terminating
// NUL on Windows, where the web view runtime writes the file and other
// programs open it later, long paths or not; PATH_MAX less its NUL elsewhere.
inline constexpr std::size_t max_windows_path_length = 259;
inline constexpr std::size_t max_posix_path_length = 4095;

// The longest name the uniqueness search may start from in `folder`: what
// one name may hold and what the whole path leaves for it, each less the
// room the search needs; at least one character.
std::size_t download_name_room(const std::filesystem::path& folder, NameRules rules = {});

// The final component of a path as text (the bytes as they are where the
// platform keeps names as bytes); nullopt when it cannot be had as text.
std::optional<std::string> file_name_text(const std::filesystem::path& path);

// The last segment of the address's hierarchical path, exactly as written
// (no percent-decoding); nullopt when the address has no hierarchical path
// or the segment is empty.
std::optional<std::string> address_file_name(std::string_view url);

// Makes a name usable as one file name inside the download folder: path
// separators and NUL (and on Windows ':') become '_'; ".", "..", an empty name
// and on Windows a reserved device name become "download".
std::string safe_file_name(std::string name, NameRules rules = {});

// The length of a name as the file system counts it: bytes on POSIX systems,
// UTF-16 code units on Windows (a malformed byte counts as one).
std::size_t file_name_length(std::string_view name, NameRules rules = {});

// A name no longer than `limit`, cut at a character boundary. The extension is kept whole when it is at
// most `max_kept_extension_length` long or takes at most half of `limit` (else the name is cut as a whole);
// where the extension leaves room for fewer than `min_readable_stem_length` characters before it, the name
// is "download" with the extension. On Windows a cut name does not end in a space or a dot.
std::string shorten_file_name(std::string name, NameRules rules = {},
                              std::size_t limit = max_download_name_length);

// The name of a new download: the proposed path's final component, else the
// address's last segment, else "download"; shortened to `limit` and made safe.
std::string choose_file_name(const std::filesystem::path& proposed, std::string_view url,
                             NameRules rules = {}, std::size_t limit = max_download_name_length);

struct NameParts {
    std::string stem;
    std::optional<std::string> extension;
};

// Splits at the last dot that is not the first character.
NameParts split_file_name(const std::string& name);

// Whether `chosen` is the short name that stands in for `original`, which
// its folder's path left too little room for.
bool is_short_stand_in(const std::string& chosen, const std::string& original);

// "stem (n).ext", or "stem (n)" without an extension.
std::string numbered_file_name(const NameParts& parts, std::string_view number);

std::filesystem::path name_to_path(const std::string& name);

using TakenTest = std::function<bool(const std::filesystem::path&)>;

// The first path in `folder` that is not taken: the plain name, then the
// numbered names 1 to 9999, then names carrying the time stamp `now`.
std::filesystem::path unique_destination(const std::filesystem::path& folder, const std::string& name,
                                         const TakenTest& taken, std::chrono::system_clock::time_point now);

}  // namespace fotoloom
