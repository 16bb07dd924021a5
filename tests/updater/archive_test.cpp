#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include "support/updater_fixtures.hpp"
#include "tray_base/updater/install.hpp"

namespace tray_base::updater {
namespace {

namespace fs = std::filesystem;
using updater_test::TempDir;

struct ZipEntry {
    std::string path;
    std::string content;
    std::string symlink;  // non-empty: a link to this target
};

std::string make_zip(const std::vector<ZipEntry>& entries) {
    std::string out;
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_open(
        a, &out, nullptr,
        [](archive*, void* user, const void* buf, size_t n) -> la_ssize_t {
            static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
            return la_ssize_t(n);
        },
        nullptr);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        if (!e.symlink.empty()) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.symlink.c_str());
            archive_entry_set_perm(entry, 0777);
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            archive_entry_set_size(entry, la_int64_t(e.content.size()));
        }
        archive_write_header(a, entry);
        if (e.symlink.empty()) archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

TEST(ReleaseFile, KindByFirstBytes) {
    const std::pair<std::string, FileKind> cases[] = {
        {"MZ\x90\x00rest", FileKind::nsis},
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
    const std::pair<const char*, bool> paths[] = {
        {"setup.exe", true},       {"dir/setup.exe", true}, {"./setup.exe", true},
        {"a..b/c", true},          {"../setup.exe", false}, {"dir/../../x", false},
        {"dir\\..\\..\\x", false}, {"/etc/passwd", false},  {"\\\\server\\x", false},
        {"C:\\Windows\\x", false}, {"C:x", false},          {"", false},
    };
    for (auto [path, safe] : paths) EXPECT_EQ(safe_archive_path(path), safe) << path;

    EXPECT_TRUE(safe_link_target("dir/link", "../setup.exe"));
    EXPECT_TRUE(safe_link_target("dir/link", "./other/../x"));
    EXPECT_FALSE(safe_link_target("link", "../outside"));
    EXPECT_FALSE(safe_link_target("dir/link", "../../outside"));
    EXPECT_FALSE(safe_link_target("dir/link", "/etc/passwd"));
}

TEST(Archive, FindsTheFirstInstaller) {
    struct Case {
        std::vector<ZipEntry> entries;
        const char* found;  // file name, or nullptr for none
        FileKind kind;
    };
    const Case cases[] = {
        {{{"readme.txt", "hi", ""}, {"Fotoloom_1.5.0_x64-setup.exe", "MZ..", ""}},
         "Fotoloom_1.5.0_x64-setup.exe",
         FileKind::nsis},
        {{{"Fotoloom_1.5.0_x64.msi", "msi", ""}}, "Fotoloom_1.5.0_x64.msi", FileKind::msi},
        {{{"readme.txt", "hi", ""}, {"setup.exe.txt", "x", ""}}, nullptr, FileKind::unknown},
        {{{"sub/setup.exe", "MZ", ""}}, nullptr, FileKind::unknown},  // only the top level counts
    };
    for (const auto& c : cases) {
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
        EXPECT_EQ(installer->kind, c.kind);
        EXPECT_FALSE(updater_test::read_file(installer->path).empty());
    }
}

TEST(Archive, RefusesEntriesThatLeaveTheFolder) {
    const std::vector<ZipEntry> cases[] = {
        {{"setup.exe", "MZ", ""}, {"../escaped.exe", "MZ", ""}},
        {{"a/../../escaped.exe", "MZ", ""}},
        {{"/tmp/escaped-absolute.exe", "MZ", ""}},
        {{"link", "", "../escaped"}},
        {{"link", "", "/etc"}},
    };
    for (const auto& entries : cases) {
        TempDir outer;
        const fs::path folder = outer.path() / "unpack";
        fs::create_directory(folder);
        auto result = unpack_zip(make_zip(entries), folder);
        ASSERT_FALSE(result.ok()) << entries.back().path;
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
    EXPECT_FALSE(find_installer(folder).ok());
}

TEST(Archive, GarbageIsAnError) {
    TempDir dir;
    EXPECT_FALSE(unpack_zip("PK\x03\x04 not really a zip", dir.path()).ok());
    // A damaged entry header for which libarchive gives no error text.
    auto damaged =
        updater_test::read_file(FOTOLOOM_SOURCE_DIR "/fuzz/regressions/archive/null-error-text.zip");
    ASSERT_FALSE(damaged.empty());
    EXPECT_FALSE(unpack_zip(damaged, dir.path()).ok());
}

}  // namespace
}  // namespace tray_base::updater
