// ZIP release archives: unpacked without ever writing outside their folder.
#include "tray_base/updater/archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "shell/os.hpp"
#include "shell/utf8.hpp"
#include "tray_base/updater/install.hpp"

namespace tray_base::updater {

namespace {

std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/' || path[i] == '\\') {
            if (i > start) out.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

bool absolute_or_drive(std::string_view path) {
    if (path.empty()) return false;
    if (path[0] == '/' || path[0] == '\\') return true;
    return path.find(':') != std::string_view::npos;  // "C:x", "C:\x", and alternate streams
}

// libarchive leaves the error text unset for some damaged input.
std::string unpack_error(archive* a) {
    const char* text = archive_error_string(a);
    return std::string("unpack: ") + (text ? text : "damaged archive");
}

// Whether `path`, with every link on disk resolved, stays inside `folder`.
bool resolves_inside(const std::filesystem::path& folder, const std::filesystem::path& path) {
    std::error_code ec;
    const auto root = std::filesystem::weakly_canonical(folder, ec);
    if (ec) return false;
    const auto resolved = std::filesystem::weakly_canonical(path, ec);
    if (ec) return false;
    auto [end, _] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
    return end == root.end();
}

// Whether the link's target, with every link on the way resolved, stays
// inside `folder`. A target that does not exist would stop the resolution at
// the link itself, so its folder is resolved as well.
bool link_resolves_inside(const std::filesystem::path& folder, const std::filesystem::path& link) {
    std::error_code ec;
    const auto target = link.parent_path() / std::filesystem::read_symlink(link, ec);
    if (ec) return false;
    return resolves_inside(folder, target) && resolves_inside(folder, target.parent_path());
}

// Each link passes the lexical check on its own, but links unpacked later
// can redirect earlier ones: once everything is on disk, every link must
// still resolve inside the folder.
shell::Result<void> check_links(const std::filesystem::path& folder) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_symlink(ec) || link_resolves_inside(folder, it->path())) continue;
        auto relative = it->path().lexically_relative(folder).generic_u8string();
        return shell::error("archive entry `" + std::string(relative.begin(), relative.end()) +
                            "` links outside its folder");
    }
    if (ec) return shell::error("unpack: " + ec.message());
    return shell::success();
}

using ReadArchive = std::unique_ptr<archive, decltype(&archive_read_free)>;
using WriteDisk = std::unique_ptr<archive, decltype(&archive_write_free)>;

// The entry's name as UTF-8: libarchive's UTF-8 form, or the name as stored
// when that is UTF-8 already; nullopt when it is neither.
std::optional<std::string> entry_name(archive_entry* entry) {
    if (const char* utf8 = archive_entry_pathname_utf8(entry)) return std::string(utf8);
    const char* stored = archive_entry_pathname(entry);
    if (stored && shell::valid_utf8(stored)) return std::string(stored);
    return std::nullopt;
}

std::string entry_path(archive_entry* entry) { return entry_name(entry).value_or(""); }

// Files, folders and links only: a device or FIFO entry would be created as
// one when unpacking with privileges.
bool plain_entry_type(archive_entry* entry) {
    const auto type = archive_entry_filetype(entry);
    return type == AE_IFREG || type == AE_IFDIR || type == AE_IFLNK;
}

shell::Result<void> check_entry(archive_entry* entry) {
    const auto name = entry_name(entry);
    if (!name) return shell::error("archive entry name is not UTF-8");
    const std::string& path = *name;
    if (!safe_archive_path(path))
        return shell::error("archive entry `" + path + "` points outside its folder");
    if (!plain_entry_type(entry))
        return shell::error("archive entry `" + path + "` is not a file, folder or link");
    if (const char* link = archive_entry_symlink(entry); link && !safe_link_target(path, link))
        return shell::error("archive entry `" + path + "` links outside its folder");
    if (const char* link = archive_entry_hardlink(entry); link && !safe_archive_path(link))
        return shell::error("archive entry `" + path + "` links outside its folder");
    return shell::success();
}

std::filesystem::path under_path(const std::filesystem::path& folder, std::string_view relative) {
    return folder / std::filesystem::path(std::u8string(relative.begin(), relative.end()));
}

std::string under(const std::filesystem::path& folder, std::string_view relative) {
    auto u8 = under_path(folder, relative).u8string();
    return std::string(u8.begin(), u8.end());
}

// The bytes an archive unpacks to, counted against its bound before any
// byte past it is written.
class SizeBudget {
public:
    explicit SizeBudget(std::uint64_t limit) : limit_(limit) {}

    shell::Result<void> take(std::uint64_t bytes) {
        if (bytes > limit_ - used_)
            return shell::error("unpack: the archive unpacks to more than " + std::to_string(limit_) +
                                " bytes");
        used_ += bytes;
        return shell::success();
    }
    // Room for what the entry announces; its data is counted as it comes.
    shell::Result<void> check_announced(archive_entry* entry) const {
        if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) <= 0) return shell::success();
        SizeBudget probe = *this;
        return probe.take(std::uint64_t(archive_entry_size(entry)));
    }

private:
    std::uint64_t limit_;
    std::uint64_t used_ = 0;
};

shell::Result<void> copy_data(archive* in, archive* out, SizeBudget& budget) {
    const void* block;
    std::size_t size;
    la_int64_t offset;
    for (;;) {
        int r = archive_read_data_block(in, &block, &size, &offset);
        if (r == ARCHIVE_EOF) return shell::success();
        if (r != ARCHIVE_OK) return shell::error(unpack_error(in));
        if (auto ok = budget.take(size); !ok) return ok;
        if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK)
            return shell::error(unpack_error(out));
    }
}

// Windows lists a folder in name order, without regard to case (NTFS
// compares names in upper case); every platform picks the same installer
// that way. Names equal but for case fall back to their bytes.
bool listed_before(const std::filesystem::path& a, const std::filesystem::path& b) {
    const auto x = a.filename().u8string(), y = b.filename().u8string();
    const auto upper = [](char8_t c) { return (c >= u8'a' && c <= u8'z') ? char8_t(c - 32) : c; };
    const auto folded_less = [&](char8_t p, char8_t q) { return upper(p) < upper(q); };
    if (std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(), folded_less)) return true;
    if (std::lexicographical_compare(y.begin(), y.end(), x.begin(), x.end(), folded_less)) return false;
    return x < y;
}

// An installer's kind from its extension, in any case.
FileKind installer_kind(const std::filesystem::path& path) {
    auto extension = path.extension().u8string();
    for (auto& c : extension) c = (c >= u8'A' && c <= u8'Z') ? char8_t(c + 32) : c;
    if (extension == u8".exe") return FileKind::windows_executable;
    if (extension == u8".msi") return FileKind::msi;
    return FileKind::unknown;
}

}  // namespace

bool safe_archive_path(std::string_view path) {
    if (path.empty() || absolute_or_drive(path)) return false;
    for (auto part : components(path)) {
        if (part == "..") return false;
    }
    return true;
}

bool safe_link_target(std::string_view entry_path, std::string_view target) {
    if (target.empty() || absolute_or_drive(target)) return false;
    auto parts = components(entry_path);
    long depth = long(parts.size()) - 1;  // the link's own folder
    for (auto part : components(target)) {
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (part != ".") {
            ++depth;
        }
    }
    return true;
}

namespace {

shell::Result<void> unpack_entry(archive* in, archive* out, archive_entry* entry,
                                 const std::filesystem::path& folder, SizeBudget& budget) {
    if (auto ok = check_entry(entry); !ok) return ok;
    if (auto ok = budget.check_announced(entry); !ok) return ok;
    const std::string name = entry_path(entry);
    archive_entry_set_pathname_utf8(entry, under(folder, name).c_str());
    if (const char* link = archive_entry_hardlink(entry)) {
        // A hard link binds to what its target names now, through any
        // links unpacked before it.
        const std::string target = under(folder, link);
        if (!resolves_inside(folder, under_path(folder, link)))
            return shell::error("archive entry `" + name + "` links outside its folder");
        archive_entry_set_hardlink_utf8(entry, target.c_str());
    }
    if (archive_write_header(out, entry) != ARCHIVE_OK) return shell::error(unpack_error(out));
    if (auto ok = copy_data(in, out, budget); !ok) return ok;
    if (archive_write_finish_entry(out) != ARCHIVE_OK) return shell::error(unpack_error(out));
    return shell::success();
}

shell::Result<void> unpack_into(std::string_view bytes, const std::filesystem::path& folder,
                                std::uint64_t size_limit) {
    ReadArchive in(archive_read_new(), &archive_read_free);
    WriteDisk out(archive_write_disk_new(), &archive_write_free);
    if (!in || !out) return shell::error("unpack: out of memory");
    archive_read_support_format_zip(in.get());
    // libarchive's own guards as well, in case a check above misses a form
    // (absolute paths are ours: every entry is placed under `folder`).
    archive_write_disk_set_options(
        out.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_TIME);
    if (archive_read_open_memory(in.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        return shell::error(unpack_error(in.get()));

    SizeBudget budget(size_limit);
    archive_entry* entry;
    for (;;) {
        int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return shell::error(unpack_error(in.get()));
        if (auto ok = unpack_entry(in.get(), out.get(), entry, folder, budget); !ok) return ok;
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK) return shell::error(unpack_error(out.get()));
    return check_links(folder);
}

// A refused archive leaves nothing behind.
void empty_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code ignored;
        std::filesystem::remove_all(it->path(), ignored);
    }
}

}  // namespace

std::uint64_t unpacked_size_limit(std::uint64_t archive_size) {
    constexpr std::uint64_t kMultiple = 32;
    constexpr std::uint64_t kCeiling = 4ull << 30;  // 4 GiB
    return archive_size >= kCeiling / kMultiple ? kCeiling : archive_size * kMultiple;
}

shell::Result<void> unpack_zip(std::string_view bytes, const std::filesystem::path& folder) {
    return unpack_zip(bytes, folder, unpacked_size_limit(bytes.size()));
}

shell::Result<void> unpack_zip(std::string_view bytes, const std::filesystem::path& folder,
                               std::uint64_t size_limit) {
    // The folder itself may be reached through links (a temporary folder
    // that is one); only links inside it are refused.
    std::error_code ec;
    const auto resolved = std::filesystem::canonical(folder, ec);
    if (ec) return shell::error("unpack: " + ec.message());
    shell::Result<void> unpacked = shell::success();
    // Entry names are UTF-8 whatever the process's locale.
    shell::os::with_utf8_names([&] { unpacked = unpack_into(bytes, resolved, size_limit); });
    if (!unpacked) empty_folder(resolved);
    return unpacked;
}

shell::Result<Installer> find_installer(const std::filesystem::path& folder) {
    std::error_code ec;
    std::optional<Installer> first;
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        // Links are never followed: a chain of them can lead outside the folder.
        if (it->symlink_status(ec).type() != std::filesystem::file_type::regular) continue;
        const FileKind kind = installer_kind(it->path());
        if (kind == FileKind::unknown) continue;
        if (!first || listed_before(it->path(), first->path)) first = Installer{it->path(), kind};
    }
    if (ec) return shell::error("unpack: " + ec.message());
    if (!first) return shell::error("binary for the current target not found in the archive");
    return *first;
}

}  // namespace tray_base::updater
