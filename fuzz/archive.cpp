// A ZIP release archive as the installer hand-over unpacks it: any bytes
// give an error or files, and nothing ever lands, or points, outside the
// folder it is unpacked into.

#include "tray_base/updater/archive.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_sandbox.hpp"
#include "tray_base/updater/install.hpp"

namespace fs = std::filesystem;
using namespace tray_base::updater;

namespace {

// <sandbox>/out is the unpack folder; the sandbox holds nothing else.
fs::path sandbox() { return test_support::fuzz_sandbox("archive"); }

bool inside(const fs::path& path, const fs::path& folder) {
    const auto rel = path.lexically_relative(folder);
    return !rel.empty() && *rel.begin() != "..";
}

void fail(const std::string& why) {
    std::fprintf(stderr, "archive escaped its folder: %s\n", why.c_str());
    std::abort();
}

// Every entry of the sandbox besides "out" was written by the unpacking,
// and every link in "out" must resolve to a place inside it.
void check_contained(const fs::path& out) {
    for (const auto& entry : fs::directory_iterator(sandbox())) {
        if (entry.path() != out) fail(entry.path().string());
    }
    std::error_code ec;
    const fs::path root = fs::canonical(out, ec);
    if (ec) return;
    for (auto it = fs::recursive_directory_iterator(out, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_symlink(ec)) continue;
        // Resolved physically, through any links on the way. The target's
        // folder is resolved too: a missing target stops the resolution at
        // the link itself, which would look inside.
        std::error_code link_ec;
        const fs::path lexical = it->path().parent_path() / fs::read_symlink(it->path(), link_ec);
        if (link_ec) continue;
        for (const fs::path& p : {lexical, lexical.parent_path()}) {
            std::error_code resolve_ec;
            const fs::path target = fs::weakly_canonical(p, resolve_ec);
            if (!resolve_ec && !inside(target, root)) fail(it->path().string() + " -> " + target.string());
        }
    }
    if (auto installer = find_installer(out)) {
        const fs::path real = fs::weakly_canonical(installer->path, ec);
        if (!ec && !inside(real, root)) fail("installer " + real.string());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)detect_file_kind(bytes);
    const fs::path out = sandbox() / "out";
    fs::create_directories(out);
    (void)unpack_zip(bytes, out);
    check_contained(out);
    fs::remove_all(out);
    return 0;
}
