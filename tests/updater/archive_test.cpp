/*
 * Checks how a release file is recognised, unpacked and searched for its installer. Most tests
 * build a ZIP in memory with `make_zip`, unpack it with `unpack_zip` into a fresh temporary folder
 * and run `find_installer` on that same folder. Where an archive must be refused, the tests look
 * at the error text and often at the disk too, since a refusal that leaves files behind would not
 * be enough.
 */
#include "tray_base/updater/archive.hpp"

#include <gtest/gtest.h>

#include "support/updater_fixtures.hpp"
#include "tray_base/updater/install.hpp"
#include "zip_builder.hpp"

namespace tray_base::updater {
namespace {

namespace fs = std::filesystem;
using updater_test::TempDir;

using test_support::make_zip;
using test_support::ZipEntry;

TEST(ReleaseFile, KindByFirstBytes) {
    // The ELF literal is split because `E` is a hex digit: joined, the compiler would read `\x7FE`
    // as one escape. Input shorter than a signature, down to the empty string, must give `unknown`
    // and not be read past its end.
    const std::pair<std::string, FileKind> cases[] = {
        {"MZ\x90\x00rest", FileKind::windows_executable},
        {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1more", 12), FileKind::msi},
        {"PK\x03\x04", FileKind::zip},
        {"\x7F"
         "ELF\x02\x01",
         FileKind::elf},
        {"#!/bin/sh\n", FileKind::unknown},
        {"M", FileKind::unknown},
        {"", FileKind::unknown},
    };
    for (const auto& [bytes, kind] : cases) EXPECT_EQ(detect_file_kind(bytes), kind) << bytes;
}

TEST(Archive, PathsThatStayInside) {
    // Only a whole `..` component climbs, so `a..b/c` passes. Backslashes and drive letters are
    // judged on every platform, although Linux allows both in plain names. `C:x` has no slash but
    // is still relative to another drive's folder.
    const std::pair<const char*, bool> paths[] = {
        {"setup.exe", true},       {"dir/setup.exe", true}, {"./setup.exe", true},
        {"a..b/c", true},          {"../setup.exe", false}, {"dir/../../x", false},
        {"dir\\..\\..\\x", false}, {"/etc/passwd", false},  {"\\\\server\\x", false},
        {"C:\\Windows\\x", false}, {"C:x", false},          {"", false},
    };
    for (auto [path, safe] : paths) EXPECT_EQ(safe_archive_path(path), safe) << path;

    // A target is resolved from the folder that holds the link. From `dir/link`, `../setup.exe` is
    // `setup.exe` at the top and stays inside; from `link`, which is at the top already, one `..`
    // leaves.
    EXPECT_TRUE(safe_link_target("dir/link", "../setup.exe"));
    EXPECT_TRUE(safe_link_target("dir/link", "./other/../x"));
    EXPECT_FALSE(safe_link_target("link", "../outside"));
    EXPECT_FALSE(safe_link_target("dir/link", "../../outside"));
    EXPECT_FALSE(safe_link_target("dir/link", "/etc/passwd"));
}

TEST(Archive, FindsTheFirstInstaller) {
    struct Case {
        // Each entry is name, content and link target; an empty target makes a plain file. A mode
        // may follow.
        std::vector<ZipEntry> entries;
        const char* found;  // file name, or nullptr for none
        FileKind kind;
    };
    const Case cases[] = {
        {{{"readme.txt", "hi", ""}, {"Fotoloom_1.5.0_x64-setup.exe", "MZ..", ""}},
         "Fotoloom_1.5.0_x64-setup.exe",
         FileKind::windows_executable},
        {{{"Fotoloom_1.5.0_x64.msi", "msi", ""}}, "Fotoloom_1.5.0_x64.msi", FileKind::msi},
        {{{"readme.txt", "hi", ""}, {"setup.exe.txt", "x", ""}}, nullptr, FileKind::unknown},
        {{{"sub/setup.exe", "MZ", ""}}, nullptr, FileKind::unknown},  // only the top level counts
        // Windows names ignore case.
        {{{"SETUP.EXE", "MZ", ""}}, "SETUP.EXE", FileKind::windows_executable},
        {{{"Setup.Msi", "msi", ""}}, "Setup.Msi", FileKind::msi},
    };
    for (const auto& c : cases) {
        // A new folder for each case, or an installer from an earlier one would be found again.
        TempDir dir;
        ASSERT_TRUE(unpack_zip(make_zip(c.entries), dir.path()).ok());
        auto installer = find_installer(dir.path());
        if (!c.found) {
            ASSERT_FALSE(installer.ok());
            EXPECT_EQ(installer.error(), "binary for the current target not found in the archive");
            continue;
        }
        ASSERT_TRUE(installer.ok()) << installer.error();
        EXPECT_EQ(installer->path, dir.path() / c.found);
        // The kind comes from the extension here: the content `msi` does not have the signature
        // that `detect_file_kind` looks for.
        EXPECT_EQ(installer->kind, c.kind);
        EXPECT_FALSE(updater_test::read_file(installer->path).empty());
    }
}

// With several installers in one archive, every platform takes the first in
// name order, as Windows lists them, whatever order the disk lists them in.
TEST(Archive, ChoosesAmongInstallersInNameOrder) {
    // The order is by character, not by number: `setup-10.exe` comes before `setup-2.exe` because
    // `1` sorts before `2`. Neither extension has precedence, and files that are no installers are
    // passed over even when they sort first, as `A.txt` does.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"zeta.exe", "theta.msi", "eta.exe", "epsilon.msi", "delta.exe", "gamma.msi", "beta.exe",
          "Alpha.EXE"},
         "Alpha.EXE"},
        {{"setup-9.msi", "setup-8.exe", "setup-7.exe", "setup-6.msi", "setup-5.exe", "setup-4.exe",
          "setup-3.msi", "setup-2.exe", "setup-10.exe"},
         "setup-10.exe"},
        // NTFS compares in upper case: "_" (0x5F) sorts after "B" (0x42).
        {{"_setup.exe", "b-setup.msi", "B-setup.exe"}, "B-setup.exe"},
        {{"readme.txt", "z.msi", "y.exe", "A.txt"}, "y.exe"},
    };
    for (const auto& [names, first] : cases) {
        std::vector<ZipEntry> entries;
        // The expected installer is never the first one in its list, so taking the archive's own
        // order would fail.
        for (const auto& name : names) entries.push_back({name, "MZ", ""});
        TempDir dir;
        ASSERT_TRUE(unpack_zip(make_zip(entries), dir.path()).ok());
        auto installer = find_installer(dir.path());
        ASSERT_TRUE(installer.ok()) << installer.error();
        EXPECT_EQ(installer->path.filename(), first);
    }
}

// Names are UTF-8 whatever the locale; the tests run in the C locale.
TEST(Archive, ReadsUtf8NamesInAnyLocale) {
#ifdef _WIN32
    GTEST_SKIP() << "locales are a C library matter of Linux; libarchive reads names as UTF-16 on Windows";
#endif
    TempDir dir;
    // Written as bytes so that the compiler's source encoding has no say in what the archive
    // holds.
    const std::string setup = "Caf\xC3\xA9 \xE5\x86\x99\xE7\x9C\x9F-setup.exe";
    auto unpacked = unpack_zip(make_zip({{"\xC3\xBC/readme.txt", "hi", ""}, {setup, "MZ", ""}}), dir.path());
    ASSERT_TRUE(unpacked.ok()) << unpacked.error();
    auto installer = find_installer(dir.path());
    ASSERT_TRUE(installer.ok()) << installer.error();
    EXPECT_EQ(installer->path, dir.path() / fs::path(std::u8string(setup.begin(), setup.end())));
    // The bytes C3 BC in the archive must become U+00FC on disk. Read byte by byte, they would
    // give two characters and this path would not exist.
    EXPECT_EQ(updater_test::read_file(dir.path() / fs::path(u8"\u00fc/readme.txt")), "hi");
}

TEST(Archive, UnpacksIntoAFolderReachedThroughALink) {
    TempDir outer;
    fs::create_directory(outer.path() / "real");
    std::error_code linked;
    fs::create_directory_symlink(outer.path() / "real", outer.path() / "linked", linked);
    if (linked) GTEST_SKIP() << "this system lets the user make no folder link: " << linked.message();
    const fs::path folder = outer.path() / "linked";
    auto unpacked = unpack_zip(make_zip({{"setup.exe", "MZ", ""}, {"docs/readme.txt", "hi", ""}}), folder);
    ASSERT_TRUE(unpacked.ok()) << unpacked.error();
    auto installer = find_installer(folder);
    ASSERT_TRUE(installer.ok()) << installer.error();
    // Read through the real folder, which shows that the files went through the link and did not
    // replace it. A link above the unpacked tree must not be mistaken for an entry that leaves it.
    EXPECT_EQ(updater_test::read_file(outer.path() / "real" / "setup.exe"), "MZ");
}

TEST(Archive, RefusesWhatIsNotAFileFolderOrLink) {
    struct Case {
        const char* name;
        unsigned mode;
        bool refused;  // else unpacked as a plain file
    };
    // The upper octal digits are the POSIX file type and the last three the permissions. 0000600
    // has no type at all and must pass as a plain file.
    const Case cases[] = {
        {"char-device", 0020644, true},
        {"block-device", 0060644, true},
        {"socket", 0140644, true},
        // libarchive reads a FIFO entry of a ZIP archive as a plain file.
        {"fifo", 0010644, false},
        // Only permissions, as some tools write them.
        {"no-type.exe", 0000600, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // The odd entry stands after a good one, so the check for an empty folder below also
        // covers `setup.exe`: a refusal must take back what was already unpacked.
        auto result = unpack_zip(make_zip({{"setup.exe", "MZ", ""}, {c.name, "x", "", c.mode}}), dir.path());
        // Nothing but files and folders ever lands on disk.
        for (const auto& item : fs::recursive_directory_iterator(dir.path())) {
            // `symlink_status` looks at the item itself. `status` would follow a link and report
            // its target as a regular file.
            const auto type = item.symlink_status().type();
            EXPECT_TRUE(type == fs::file_type::regular || type == fs::file_type::directory) << item.path();
        }
        if (c.refused) {
            ASSERT_FALSE(result.ok()) << c.name;
            EXPECT_EQ(result.error(),
                      "archive entry `" + std::string(c.name) + "` is not a file, folder or link");
            EXPECT_TRUE(fs::is_empty(dir.path())) << c.name;
        } else {
            EXPECT_TRUE(result.ok()) << c.name << ": " << result.error();
        }
    }
}

TEST(Archive, BoundsTheUnpackedSize) {
    // The limit is 32 times the archive size, at most 4 GiB: 10,000 bytes allow 320,000, 128 MiB
    // reach 4 GiB exactly, and 1 TiB stays there.
    const std::pair<std::uint64_t, std::uint64_t> limits[] = {
        {0, 0},
        {10'000, 320'000},
        {100ull << 20, 3200ull << 20},
        {128ull << 20, 4ull << 30},
        {1ull << 40, 4ull << 30},
    };
    for (auto [size, limit] : limits) EXPECT_EQ(unpacked_size_limit(size), limit) << size;

    // Both archives hold 2 MiB of zeros, once in a single file and once as 8 parts of 256 KiB.
    const std::string chunk(256 << 10, '\0');
    const std::vector<ZipEntry> bomb = {{"setup.exe", "MZ", ""},
                                        {"padding.bin", std::string(2 << 20, '\0'), ""}};
    std::vector<ZipEntry> many = {{"setup.exe", "MZ", ""}};
    for (int i = 0; i < 8; ++i) many.push_back({"part" + std::to_string(i) + ".bin", chunk, ""});
    for (const auto& entries : {bomb, many}) {
        const std::string zip = make_zip(entries);
        // Makes sure the limit is really crossed: the ZIP must be smaller than 2 MiB / 32 = 64
        // KiB, or the unpacking would be allowed.
        ASSERT_LT(zip.size() * 32, 2u << 20);  // compresses far better than any installer
        TempDir dir;
        auto result = unpack_zip(zip, dir.path());
        ASSERT_FALSE(result.ok()) << entries.back().path;
        EXPECT_EQ(result.error(), "unpack: the archive unpacks to more than " +
                                      std::to_string(unpacked_size_limit(zip.size())) + " bytes");
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
    // The bound is inclusive: exactly the limit unpacks, one byte less refuses.
    const std::string zip = make_zip(many);
    // 2 bytes of `MZ` plus 8 * 262,144 make 2,097,154. No single entry comes near that, so a limit
    // of one byte less is crossed only if the sizes are added up over all entries.
    const std::uint64_t total = 2 + 8 * chunk.size();
    TempDir exact, short_by_one;
    EXPECT_TRUE(unpack_zip(zip, exact.path(), total).ok());
    EXPECT_FALSE(unpack_zip(zip, short_by_one.path(), total - 1).ok());
    EXPECT_TRUE(fs::is_empty(short_by_one.path()));
}

TEST(Archive, RefusesEntriesThatLeaveTheFolder) {
    // Covers a direct climb, a climb hidden behind a folder, an absolute name, and links with a
    // relative and an absolute target.
    const std::vector<ZipEntry> cases[] = {
        {{"setup.exe", "MZ", ""}, {"../escaped.exe", "MZ", ""}},
        {{"a/../../escaped.exe", "MZ", ""}},
        {{"/tmp/escaped-absolute.exe", "MZ", ""}},
        {{"link", "", "../escaped"}},
        {{"link", "", "/etc"}},
    };
    // Also when the folder itself is reached through a link.
    for (const bool linked : {false, true})
        for (const auto& entries : cases) {
            TempDir outer;
            fs::path folder = outer.path() / "unpack";
            fs::create_directory(folder);
            if (linked) {
                std::error_code made;
                fs::create_directory_symlink(folder, outer.path() / "linked", made);
                if (made) continue;  // no folder links for this user here
                folder = outer.path() / "linked";
            }
            auto result = unpack_zip(make_zip(entries), folder);
            ASSERT_FALSE(result.ok()) << entries.back().path;
            // Only the words shared by the refusals of entries and of links are compared.
            EXPECT_NE(result.error().find("outside its folder"), std::string::npos) << result.error();
            EXPECT_FALSE(fs::exists(outer.path() / "escaped.exe"));
            EXPECT_FALSE(fs::exists("/tmp/escaped-absolute.exe"));
        }
}

TEST(Archive, AChainOfLinksNeverYieldsAnInstallerOutside) {
    TempDir outer;
    const fs::path folder = outer.path() / "unpack";
    fs::create_directory(folder);
    updater_test::write_file(outer.path() / "outside.exe", "MZ outside");
    // Judged as text, both links stay inside: `d/l` points to the top folder, and
    // `d/l/../outside.exe` shortens to `d/outside.exe`. On disk, `d/l` already leads to the top
    // folder, so the `..` after it climbs to `outer` and `a.exe` would be the file outside.
    // Checking the text of each link alone would miss this.
    auto unpacked = unpack_zip(make_zip({{"d/l", "", ".."}, {"a.exe", "", "d/l/../outside.exe"}}), folder);
#ifdef _WIN32
    // Windows follows its own rules for links (an unprivileged user may not
    // make them at all), so the unpacking may succeed there; what must hold
    // is that no installer found is the file outside, which stays untouched.
    if (unpacked.ok()) {
        auto installer = find_installer(folder);
        if (installer.ok()) {
            EXPECT_NE(updater_test::read_file(installer->path), "MZ outside");
        }
        EXPECT_EQ(updater_test::read_file(outer.path() / "outside.exe"), "MZ outside");
        return;
    }
#endif
    ASSERT_FALSE(unpacked.ok());
    EXPECT_EQ(unpacked.error(), "archive entry `a.exe` links outside its folder");
    // Nothing that counts as an installer may remain after the refusal.
    EXPECT_FALSE(find_installer(folder).ok());
}

TEST(Archive, GarbageIsAnError) {
    TempDir dir;
    // The signature is right, so only the unpacking itself can find the fault.
    EXPECT_FALSE(unpack_zip("PK\x03\x04 not really a zip", dir.path()).ok());
    // A damaged entry header for which libarchive gives no error text.
    auto damaged =
        updater_test::read_file(FOTOLOOM_SOURCE_DIR "/fuzz/regressions/archive/null-error-text.zip");
    // An empty string would be refused too, and the next check would then pass without testing the
    // damaged header.
    ASSERT_FALSE(damaged.empty());
    EXPECT_FALSE(unpack_zip(damaged, dir.path()).ok());
}

}  // namespace
}  // namespace tray_base::updater
