// Download names: which name a download gets, how a taken name is numbered,
// and that no name leaves the download folder.

#include "fotoloom/download_names.hpp"

#include <gtest/gtest.h>

#include <set>

#include "shell/os.hpp"
#include "shell/utf8.hpp"

namespace fotoloom {
namespace {

namespace fs = std::filesystem;

// Follows a download's name from choice to final path. choose_file_name takes a name from the
// proposed path or the address, makes it harmless as a single path component and shortens it to
// the room that download_name_room finds for the folder; unique_destination then numbers it if it
// is taken. Shortening comes before numbering, so it must leave space for the longest number that
// may be added. The rules are passed in as values, which lets Windows naming be checked on any
// host.
const NameRules posix{.windows = false};
const NameRules windows{.windows = true};

TEST(DownloadName, TakenFromProposedPathThenAddressThenFallback) {
    struct Case {
        fs::path proposed;
        std::string url;
        std::string name;
    };
    // A proposed path ending in a slash has no file name, so the address is asked next. Only a
    // slash in the address's path counts: the one in ?x=/a.jpg belongs to the query, and data: and
    // blob: addresses give no name although they contain slashes.
    const Case cases[] = {
        {"/home/u/Downloads/photo.jpg", "https://cdn.example/x/other.png", "photo.jpg"},
        {"", "https://cdn.example/x/other.png", "other.png"},
        {"/somewhere/", "https://cdn.example/x/other.png", "other.png"},
        // The address segment as written: no percent-decoding, no query or fragment.
        {"", "https://cdn.example/files/My%20Photo%2F1.jpg?size=large#top", "My%20Photo%2F1.jpg"},
        {"", "https://cdn.example/files/", "download"},
        {"", "https://cdn.example", "download"},
        {"", "https://cdn.example?x=/a.jpg", "download"},
        {"", "data:text/plain,hello", "download"},
        {"", "blob:https://app.example/5d2c-11ee", "download"},
        {"", "not an address", "download"},
        {"", "", "download"},
        {"", "file:///tmp/report.pdf", "report.pdf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(choose_file_name(c.proposed, c.url, posix), c.name) << c.proposed << " " << c.url;
    }
}

TEST(DownloadName, NameStaysInsideTheFolder) {
    struct Case {
        std::string name;
        NameRules rules;
        std::string safe;
    };
    // Both slash and backslash become an underscore under either rule set, so the result is always
    // a single component. Windows device names match in any letter case and with any extension,
    // but only as a whole stem: con.txt is replaced, console.txt is not. The string with a zero
    // byte needs its length of 7 spelled out, as the constructor would otherwise stop after the
    // "a".
    const Case cases[] = {
        {"photo.jpg", posix, "photo.jpg"},
        {".", posix, "download"},
        {"..", posix, "download"},
        {"", posix, "download"},
        {"../../etc/passwd", posix, ".._.._etc_passwd"},
        {"..\\..\\evil.exe", posix, ".._.._evil.exe"},
        {std::string("a\0b.txt", 7), posix, "a_b.txt"},
        {"10:30 notes.txt", posix, "10:30 notes.txt"},  // a colon is an ordinary character here
        {"C:evil.exe", windows, "C_evil.exe"},
        {"report.txt:stream", windows, "report.txt_stream"},
        {"CON", windows, "download"},
        {"con.txt", windows, "download"},
        {"Nul", windows, "download"},
        {"COM1.log", windows, "download"},
        {"lpt9", windows, "download"},
        {"COM0", windows, "COM0"},
        {"console.txt", windows, "console.txt"},
        {"CON.txt", posix, "CON.txt"},
        {"...", windows, "download"},
        {"...", posix, "..."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(safe_file_name(c.name, c.rules), c.safe) << c.name << (c.rules.windows ? " (windows)" : "");
    }
    // A proposed path ending in ".." or an address segment ".." falls back.
    EXPECT_EQ(choose_file_name("/tmp/x/..", "", posix), "download");
    // An address segment of two dots would name the parent folder, so it is replaced like an empty
    // one.
    EXPECT_EQ(choose_file_name("", "https://x.example/a/..", posix), "download");
    // Because %2F is not decoded, it never turns into a separator, and the whole segment can stay
    // as one ordinary name.
    EXPECT_EQ(choose_file_name("", "https://x.example/a/..%2F..%2Fb", posix), "..%2F..%2Fb");
}

TEST(DownloadName, SplitAtTheLastDotThatIsNotTheFirstCharacter) {
    struct Case {
        std::string name;
        std::string stem;
        // Empty and absent differ: "trailing." has an empty extension, so its dot is not lost,
        // while "README" has none. An extension that is not valid UTF-8 is dropped, whereas a stem
        // that is not becomes "download".
        std::optional<std::string> extension;
    };
    const Case cases[] = {
        {"photo.jpg", "photo", "jpg"},       {"archive.tar.gz", "archive.tar", "gz"},
        {"README", "README", std::nullopt},  {".bashrc", ".bashrc", std::nullopt},
        {".config.json", ".config", "json"}, {"trailing.", "trailing", ""},
        {"bad\xff.txt", "download", "txt"},  {"name.\xfe", "name", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parts = split_file_name(c.name);
        EXPECT_EQ(parts.stem, c.stem) << c.name;
        EXPECT_EQ(parts.extension, c.extension) << c.name;
    }
}

TEST(DownloadName, Utf8Validity) {
    EXPECT_TRUE(shell::valid_utf8("plain"));
    // One sequence each of two, three and four bytes beside plain ASCII.
    EXPECT_TRUE(shell::valid_utf8("Fotos \xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7"));
    EXPECT_FALSE(shell::valid_utf8("\xff"));
    EXPECT_FALSE(shell::valid_utf8("\xc3"));              // cut short
    // Read loosely, these two bytes would give U+002F, the slash, which has to be written as one
    // byte.
    EXPECT_FALSE(shell::valid_utf8("\xc0\xaf"));          // overlong
    EXPECT_FALSE(shell::valid_utf8("\xed\xa0\x80"));      // surrogate
    EXPECT_FALSE(shell::valid_utf8("\xf4\x90\x80\x80"));  // beyond U+10FFFF
}

// The count is of pieces, not bytes: 200 times a two-byte character makes 400 bytes.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// What the file systems take: 255 bytes a name on Linux, 255 UTF-16 units on
// Windows. Names longer than the search's starting length lose the end of
// their stem at a character boundary and keep their extension.
TEST(DownloadName, LongNamesAreShortenedToWhatTheFileSystemTakes) {
    const std::string e_acute = "\xc3\xa9";         // 2 bytes, 1 UTF-16 unit
    const std::string camera = "\xf0\x9f\x93\xb7";  // 4 bytes, 2 UTF-16 units
    struct Case {
        std::string label;
        std::string name;
        NameRules rules;
        std::string shortened;
    };
    // The limit here is 231, which is 255 less 24 kept free for a number. With ".txt" that leaves
    // 227 for the stem: 113 two-byte characters take 226 bytes, and a 114th would not fit. For
    // "Mr. bbb..." everything after the last dot counts as the extension, which is itself too
    // long, so the name is cut as a whole. Under Windows rules, spaces and dots left at the end by
    // the cut go as well, which is why 230 remain.
    const Case cases[] = {
        {"short", "photo.jpg", posix, "photo.jpg"},
        {"at the limit", repeat("a", 227) + ".pdf", posix, repeat("a", 227) + ".pdf"},
        {"one over", repeat("a", 228) + ".pdf", posix, repeat("a", 227) + ".pdf"},
        {"300 characters", repeat("a", 296) + ".pdf", posix, repeat("a", 227) + ".pdf"},
        {"two-byte characters", repeat(e_acute, 200) + ".txt", posix, repeat(e_acute, 113) + ".txt"},
        {"no half character", "a" + repeat(e_acute, 200) + ".txt", posix,
         "a" + repeat(e_acute, 113) + ".txt"},
        {"four-byte characters", repeat(camera, 100) + ".png", posix, repeat(camera, 56) + ".png"},
        {"Windows counts UTF-16 units", repeat(e_acute, 300) + ".txt", windows,
         repeat(e_acute, 227) + ".txt"},
        {"Windows fits", repeat(camera, 100) + ".png", windows, repeat(camera, 100) + ".png"},
        {"Windows surrogate pairs", repeat(camera, 150) + ".png", windows, repeat(camera, 113) + ".png"},
        {"no extension", repeat("a", 300), posix, repeat("a", 231)},
        {"two dots: the last extension", repeat("a", 300) + ".tar.gz", posix, repeat("a", 228) + ".gz"},
        {"a leading dot is no extension", "." + repeat("a", 300), posix, "." + repeat("a", 230)},
        {"an overlong extension is cut too", "Mr. " + repeat("b", 300), posix, "Mr. " + repeat("b", 227)},
        {"malformed bytes count one each", repeat("\xff", 300) + ".bin", posix, repeat("\xff", 227) + ".bin"},
        {"Windows: no trailing space", repeat("a", 230) + " " + repeat("b", 50), windows, repeat("a", 230)},
        {"Windows: cut before a dot", repeat("a", 230) + ". " + repeat("b", 200), windows, repeat("a", 230)},
        {"POSIX keeps a trailing space", repeat("a", 230) + " " + repeat("b", 50), posix,
         repeat("a", 230) + " "},
    };
    for (const auto& c : cases) {
        const std::string shortened = shorten_file_name(c.name, c.rules);
        EXPECT_EQ(shortened, c.shortened) << c.label;
        EXPECT_LE(file_name_length(shortened, c.rules), max_download_name_length) << c.label;
        // The malformed case goes in with invalid bytes and keeps them, so validity can only be
        // asked of names that had it before.
        if (shell::valid_utf8(c.name)) {
            EXPECT_TRUE(shell::valid_utf8(shortened)) << c.label;
        }
    }
}

// A name fits both what one name may hold and what the whole path leaves
// for it: on Windows MAX_PATH, since the web view runtime writes the file
// and other programs open it later, long paths enabled or not.
TEST(DownloadName, TheRoomForANameIsWhatItsFolderLeaves) {
    const struct {
        const char* label;
        std::string folder;  // UTF-8
        NameRules rules;
        std::size_t room;
    } cases[] = {
        {"a usual POSIX folder", "/home/u/Downloads", posix, 231},
        {"a POSIX folder near PATH_MAX", "/" + repeat("d", 3999), posix, 4095 - 4001 - 24},
        {"a usual Windows folder", "C:\\Users\\u\\Downloads", windows, 259 - 21 - 24},
        {"a deep Windows folder", "C:\\" + repeat("d", 197), windows, 259 - 201 - 24},
        {"a Windows folder that counts UTF-16 units", "C:\\" + repeat("\xc3\xa9", 197), windows,
         259 - 201 - 24},
        {"a Windows folder that leaves nothing", "C:\\" + repeat("d", 300), windows, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(download_name_room(shell::os::path_from_utf8(c.folder), c.rules), c.room);
    }
    const std::string deep = "C:\\" + repeat("d", 197);
    const std::string name = choose_file_name("", "https://x.example/" + repeat("y", 100) + ".csv", windows,
                                              download_name_room(shell::os::path_from_utf8(deep), windows));
    EXPECT_EQ(name, repeat("y", 30) + ".csv");
    // The sum meets the limit exactly: 200 for the folder, 1 for the separator, 34 for the name
    // and 24 for the number make 259.
    EXPECT_LE(deep.size() + 1 + name.size() + name_variant_room, max_windows_path_length)
        << "with the longest numbered variant too";
}

// A deep Downloads folder leaves little room for a name: the extension
// stays, so that the file opens with its program, and the name keeps a
// readable start; with less room than that, the short name "download".
TEST(DownloadName, LittleRoomKeepsTheExtensionAndAReadableStart) {
    const std::string holiday = "Holiday_album_2026_-_the_whole.zip";
    const struct {
        std::string name;
        std::size_t limit;
        std::string shortened;
    } cases[] = {
        {holiday, 20, "Holiday_album_20.zip"}, {holiday, 12, "Holiday_.zip"},
        {holiday, 11, "download.zip"},         {holiday, 1, "download.zip"},
        {"no_extension_at_all", 5, "no_ex"},   {"an.extension-longer-than-sixteen", 12, "an.extension"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " in " + std::to_string(c.limit));
        EXPECT_EQ(shorten_file_name(c.name, posix, c.limit), c.shortened);
        // These names are plain ASCII, where bytes and UTF-16 units are equal in number, so both
        // rule sets must agree.
        EXPECT_EQ(shorten_file_name(c.name, windows, c.limit), c.shortened);
    }
    // The folder has 233 units, so 259 - 234 - 24 leaves room for a single one.
    const std::string deep = "C:\\" + repeat("d", 230);
    EXPECT_EQ(choose_file_name("", "https://x.example/" + holiday, windows,
                               download_name_room(shell::os::path_from_utf8(deep), windows)),
              "download.zip");
    EXPECT_TRUE(is_short_stand_in("download.zip", holiday));
    EXPECT_FALSE(is_short_stand_in("download.zip", "download.zip"));
    EXPECT_FALSE(is_short_stand_in("Holiday_.zip", holiday));
}

TEST(DownloadName, ChosenNamesAreShortenedAndStaySafe) {
    EXPECT_EQ(choose_file_name("/tmp/" + repeat("x", 296) + ".zip", "", posix), repeat("x", 227) + ".zip");
    EXPECT_EQ(choose_file_name("", "https://x.example/" + repeat("y", 300) + ".csv", posix),
              repeat("y", 227) + ".csv");
    // What the cut leaves is checked as any name: here a bare device name.
    EXPECT_EQ(choose_file_name("", "https://x.example/CON" + repeat(" ", 240) + "x", windows), "download");
    // Here the cut leaves nothing but spaces, and once they are dropped the name is empty.
    EXPECT_EQ(choose_file_name("", "https://x.example/" + repeat(" ", 240) + "x", windows), "download");
}

// A folder whose taken names are a set.
struct Folder {
    fs::path dir = "/dl";
    std::set<fs::path> taken;
    void take(const std::string& name) { taken.insert(dir / name); }
    // The time is fixed, so that the label used beyond the plain numbers is always
    // 20261214-063015. The result is not added to the taken names; a test that wants it occupied
    // must call take itself.
    std::string unique(const std::string& name) {
        auto p = unique_destination(
            dir, name, [&](const fs::path& q) { return taken.count(q) > 0; },
            std::chrono::sys_days{std::chrono::year{2026} / 12 / 14} + std::chrono::hours{6} +
                std::chrono::minutes{30} + std::chrono::seconds{15});
        EXPECT_EQ(p.parent_path(), dir) << p;
        return p.filename().string();
    }
};

TEST(DownloadName, NumberedWhenTaken) {
    struct Case {
        std::vector<std::string> taken;
        std::string name;
        std::string result;
    };
    // The lowest free number wins, so a gap is filled: with (2) taken and (1) free, (1) is used.
    // The number goes before the last extension only.
    const Case cases[] = {
        {{}, "photo.jpg", "photo.jpg"},
        {{"photo.jpg"}, "photo.jpg", "photo (1).jpg"},
        {{"photo.jpg", "photo (1).jpg"}, "photo.jpg", "photo (2).jpg"},
        {{"photo.jpg", "photo (2).jpg"}, "photo.jpg", "photo (1).jpg"},
        {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar (1).gz"},
        {{"README"}, "README", "README (1)"},
        {{".bashrc"}, ".bashrc", ".bashrc (1)"},
        {{"download"}, "download", "download (1)"},
        {{"download", "download (1)"}, "download", "download (2)"},
#ifndef _WIN32
        // Windows names are UTF-16: a name of invalid UTF-8 cannot be on disk there.
        {{"bad\xff.txt"}, "bad\xff.txt", "download (1).txt"},
#endif
    };
    for (const auto& c : cases) {
        Folder folder;
        for (const auto& t : c.taken) folder.take(t);
        EXPECT_EQ(folder.unique(c.name), c.result) << c.name;
    }
}

TEST(DownloadName, EveryVariantOfAShortenedNameFits) {
    for (const NameRules rules : {posix, windows}) {
        const std::string name =
            shorten_file_name(repeat("\xf0\x9f\x93\xb7", 80) + repeat("z", 200) + ".jpeg", rules);
#ifndef _WIN32
        // Under Wine the names land on the host's file system, where names of
        // characters beyond U+FFFF do not round-trip; the lengths below are
        // what the Windows rule decides.
        Folder folder;
        folder.take(name);
        const std::string first = folder.unique(name);
        // The 5 is the length of ".jpeg"; the number is put in front of it without cutting the
        // stem again.
        EXPECT_EQ(first, name.substr(0, name.size() - 5) + " (1).jpeg");
#endif
        const NameParts parts = split_file_name(name);
        // The last label is the longest: 21 characters, with a space and two parentheses 24, so a
        // name of 231 grows to exactly 255.
        for (std::string_view label : {"9999", "20261214-063015", "20261214-063015-99999"})
            EXPECT_LE(file_name_length(numbered_file_name(parts, label), rules), max_file_name_length)
                << label << (rules.windows ? " (windows)" : "");
    }
}

TEST(DownloadName, BeyondTheNumberedNamesStillUnique) {
    Folder folder;
    folder.take("photo.jpg");
    // Every plain number has to be taken, since a single gap would be used before the time is
    // tried.
    for (int n = 1; n <= 9999; ++n) folder.take("photo (" + std::to_string(n) + ").jpg");
    EXPECT_EQ(folder.unique("photo.jpg"), "photo (20261214-063015).jpg");
    folder.take("photo (20261214-063015).jpg");
    // The counter after the time starts at 2, the name without one being the first.
    EXPECT_EQ(folder.unique("photo.jpg"), "photo (20261214-063015-2).jpg");
    folder.take("photo (20261214-063015-2).jpg");
    EXPECT_EQ(folder.unique("photo.jpg"), "photo (20261214-063015-3).jpg");
}

}  // namespace
}  // namespace fotoloom
