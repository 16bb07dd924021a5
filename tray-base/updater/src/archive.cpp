// ZIP release archives: unpacked without ever writing outside their folder.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>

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

std::string entry_path(archive_entry* entry) {
    const char* p = archive_entry_pathname_utf8(entry);
    if (!p) p = archive_entry_pathname(entry);
    return p ? p : "";
}

shell::Result<void> check_entry(archive_entry* entry) {
    const std::string path = entry_path(entry);
    if (!safe_archive_path(path))
        return shell::error("archive entry `" + path + "` points outside its folder");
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

shell::Result<void> copy_data(archive* in, archive* out) {
    const void* block;
    std::size_t size;
    la_int64_t offset;
    for (;;) {
        int r = archive_read_data_block(in, &block, &size, &offset);
        if (r == ARCHIVE_EOF) return shell::success();
        if (r != ARCHIVE_OK) return shell::error(unpack_error(in));
        if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK)
            return shell::error(unpack_error(out));
    }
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

shell::Result<void> unpack_into(std::string_view bytes, const std::filesystem::path& folder) {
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

    archive_entry* entry;
    for (;;) {
        int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
            return shell::error(unpack_error(in.get()));
        if (auto ok = check_entry(entry); !ok) return ok;
        archive_entry_set_pathname_utf8(entry, under(folder, entry_path(entry)).c_str());
        if (const char* link = archive_entry_hardlink(entry)) {
            // A hard link binds to what its target names now, through any
            // links unpacked before it.
            const std::string target = under(folder, link);
            if (!resolves_inside(folder, under_path(folder, link)))
                return shell::error("archive entry `" + entry_path(entry) + "` links outside its folder");
            archive_entry_set_hardlink_utf8(entry, target.c_str());
        }
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
            return shell::error(unpack_error(out.get()));
        if (auto ok = copy_data(in.get(), out.get()); !ok) return ok;
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            return shell::error(unpack_error(out.get()));
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        return shell::error(unpack_error(out.get()));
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

shell::Result<void> unpack_zip(std::string_view bytes, const std::filesystem::path& folder) {
    auto unpacked = unpack_into(bytes, folder);
    if (!unpacked) empty_folder(folder);
    return unpacked;
}

shell::Result<Installer> find_installer(const std::filesystem::path& folder) {
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        // Links are never followed: a chain of them can lead outside the folder.
        if (it->symlink_status(ec).type() != std::filesystem::file_type::regular) continue;
        const auto extension = it->path().extension();
        if (extension == ".exe") return Installer{it->path(), FileKind::nsis};
        if (extension == ".msi") return Installer{it->path(), FileKind::msi};
    }
    if (ec) return shell::error("unpack: " + ec.message());
    return shell::error("binary for the current target not found in the archive");
}

}  // namespace tray_base::updater
