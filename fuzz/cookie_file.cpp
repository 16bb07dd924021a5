// The cookie file as restore reads it: any bytes on disk, sealed for the
// user or not, give a list or nothing, never a crash. Each input is read
// twice: as the file's bytes themselves (plain text, or a sealed header with
// garbage after it) and sealed with this user's key (the protected form).
// A list that reads back must be written and read again unchanged.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "fotoloom/cookies/cookie_text.hpp"
#include "fuzz_sandbox.hpp"
#include "shell/protection/sealing_protection.hpp"

namespace fs = std::filesystem;
using fotoloom::cookies::parse_cookie_file;
using fotoloom::cookies::parse_cookies;
using fotoloom::cookies::serialise_cookies;

namespace {

// Sealing with a key file in a private folder, bound to a machine id of our own.
shell::DataProtection& protection() {
    static const std::shared_ptr<shell::DataProtection> instance = [] {
        const fs::path folder = test_support::fuzz_sandbox("cookies");
        std::ofstream(folder / "machine-id") << "0123456789abcdef0123456789abcdef\n";
        return shell::make_sealing_protection({shell::make_file_key_store(folder, {folder / "machine-id"})});
    }();
    return *instance;
}

void check_round_trip(const std::vector<fotoloom::cookies::StoredCookie>& cookies) {
    auto again = parse_cookies(serialise_cookies(cookies));
    if (!again || *again != cookies) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    auto plain = parse_cookie_file(bytes, protection());
    if (plain) check_round_trip(*plain);

    auto sealed = protection().protect(bytes);
    if (!sealed) std::abort();  // the key file is ours; sealing cannot fail
    auto opened = parse_cookie_file(*sealed, protection());
    // Sealing must not change what the text says.
    const auto direct = parse_cookies(bytes);
    if (opened.has_value() != direct.has_value()) std::abort();
    if (opened && *opened != *direct) std::abort();
    return 0;
}
