// Files that must never be left half-written are replaced whole through a
// temporary sibling of their own.
#include <string>

#include "shell/os.hpp"

namespace shell::os {

namespace {

namespace fs = std::filesystem;

// "<stem>.tmp.<digits>": a temporary sibling of `path`, of any process.
bool is_temporary_of(const fs::path& candidate, const fs::path& path) {
    const std::string prefix = path_to_utf8(path.stem()) + ".tmp.";
    const std::string name = path_to_utf8(candidate.filename());
    if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
    return name.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    if (fs::is_regular_file(path, ignored)) fs::remove(path, ignored);
}

}  // namespace

fs::path process_temporary_sibling(const fs::path& path) {
    fs::path tmp = path;
    tmp.replace_extension("tmp." + std::to_string(process_id()));
    return tmp;
}

namespace {

// The bytes in `path`'s temporary sibling, on disk before its name moves:
// a name must never reach the disk before the bytes do. Nothing is left
// when the write fails.
Result<fs::path> write_temporary(const fs::path& path, std::string_view bytes, WriteOptions options) {
    fs::path tmp = process_temporary_sibling(path);
    options.flush = true;
    if (auto written = write_file(tmp, bytes, options); !written) {
        remove_quietly(tmp);
        return error("write tmp: " + written.error());
    }
    return tmp;
}

}  // namespace

Result<void> replace_whole(const fs::path& path, std::string_view bytes, WriteOptions options) {
    auto written = write_temporary(path, bytes, options);
    if (!written) return written.err();
    const fs::path& tmp = *written;
    if (auto replaced = replace_file(tmp, path); !replaced) {
        remove_quietly(tmp);
        return error("rename: " + replaced.error());
    }
    return success();
}

Result<bool> create_whole(const fs::path& path, std::string_view bytes, WriteOptions options) {
    auto written = write_temporary(path, bytes, options);
    if (!written) return written.err();
    auto moved = move_to_new_name(*written, path);
    remove_quietly(*written);  // still there when the name was taken or the move failed
    if (!moved) return error("link: " + moved.error());
    return *moved;
}

void remove_stale_temporaries(const fs::path& path) {
    const fs::path own = process_temporary_sibling(path);
    std::error_code ec;
    for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec))
        if (it->path() != own && is_temporary_of(it->path(), path)) remove_quietly(it->path());
}

}  // namespace shell::os
