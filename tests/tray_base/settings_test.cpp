// The settings file: reading with validation, defaults and the opacity
// migration, and the exact layout it is written in.

#include "tray_base/settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <thread>

#include "shell/os.hpp"
#include "support.hpp"
#include "unreadable_file.hpp"

namespace tray_base {
namespace {

using nlohmann::json;
using test::read_text;
using test::ScratchDir;
using test::write_text;

// The file as written for a default record: two spaces of indent, the three known keys in fixed
// order, opacity with its decimal point, and no line break at the end. Comparisons are byte for
// byte, so a change of layout shows up here.
const std::string defaults_file =
    "{\n"
    "  \"opacity\": 1.0,\n"
    "  \"alwaysOnTop\": false,\n"
    "  \"startMinimised\": false\n"
    "}";

PersistedSettings with_opacity(double opacity) {
    PersistedSettings s;
    s.opacity = opacity;
    return s;
}

// One settings file, the record that loading must give, and the text that must be on disk
// afterwards. A case without a file needs a written text, because the test falls back to the
// original one.
struct LoadCase {
    std::string name;
    std::optional<std::string> file;  // nullopt: no file
    PersistedSettings loaded;
    std::optional<std::string> written;  // nullopt: the file is left as it was
};

// GoogleTest finds this by the argument's type and prints the case's name in place of its raw
// bytes.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

std::vector<LoadCase> load_cases() {
    // The opacity is 0.35 because the matching file says 0.2, which is raised on reading. That
    // change also forces the rewrite that shows the order of the extra keys.
    PersistedSettings extras = with_opacity(0.35);
    extras.window_bounds = json{{"w", 800}, {"h", 600}};
    extras.extra_settings = {{"zeta", json::parse(R"({"b": 1, "a": [1, {"y": 2, "x": 1}]})")},
                             {"Beta", true},
                             {"alpha", "\xc3\xa9"},
                             {"\xc3\xbc", nullptr}};
    PersistedSettings flags;
    flags.always_on_top = true;
    flags.start_minimised = true;
    flags.opacity = 0.85;
    PersistedSettings duplicate_extra;
    duplicate_extra.extra_settings = {{"theme", "light"}};

    // Each row gives the name, the file's text, the record and the rewritten text. Three outcomes
    // recur: a valid file is left byte for byte, even with opacity 1 as an integer; a file whose
    // opacity has to change is written again; an invalid file gives the plain defaults, dropping
    // even its good values, as with alwaysOnTop true beside a null opacity.
    return {
        {"missing file is created with the defaults", std::nullopt, {}, defaults_file},
        {"empty object is kept", "{}", {}, std::nullopt},
        {"a value nested deeper than the limit makes the file invalid",
         "{\"windowBounds\": " + std::string(100000, '[') + std::string(100000, ']') + "}",
         {},
         defaults_file},
        {"valid flags and opacity are kept",
         R"({"opacity": 0.85, "alwaysOnTop": true, "startMinimised": true})", flags, std::nullopt},
        {"opacity 1 as an integer is not rewritten", R"({"opacity": 1})", {}, std::nullopt},
        {"opacity 0.2 is raised to 0.35", R"({"opacity": 0.2})", with_opacity(0.35),
         "{\n  \"opacity\": 0.35,\n  \"alwaysOnTop\": false,\n  \"startMinimised\": false\n}"},
        {"opacity 0.94 reads as opaque", R"({"opacity": 0.94})", {}, defaults_file},
        {"opacity 0.9400001 reads as opaque", R"({"opacity": 0.9400001})", {}, defaults_file},
        {"opacity 2 is lowered to 1.0", R"({"opacity": 2})", {}, defaults_file},
        {"opacity null makes the file invalid",
         R"({"opacity": null, "alwaysOnTop": true})",
         {},
         defaults_file},
        {"opacity as text makes the file invalid", R"({"opacity": "0.5"})", {}, defaults_file},
        {"alwaysOnTop as text makes the file invalid", R"({"alwaysOnTop": "yes"})", {}, defaults_file},
        {"startMinimised as a number makes the file invalid", R"({"startMinimised": 1})", {}, defaults_file},
        {"an array at the top level is invalid", R"([{"alwaysOnTop": true}])", {}, defaults_file},
        {"a duplicate known key is invalid",
         R"({"alwaysOnTop": true, "alwaysOnTop": true})",
         {},
         defaults_file},
        {"a duplicate written with an escape is invalid",
         R"({"opacity": 0.5, "\u006fpacity": 0.5})",
         {},
         defaults_file},
        {"a duplicate extra key keeps the last value", R"({"theme": "dark", "theme": "light"})",
         duplicate_extra, std::nullopt},
        {"trailing text is invalid", R"({"alwaysOnTop": true} x)", {}, defaults_file},
        {"a second value is invalid", R"({"alwaysOnTop": true}{})", {}, defaults_file},
        {"trailing white space is fine", "{\"alwaysOnTop\": true}\n\t \r\n",
         [] {
             PersistedSettings s;
             s.always_on_top = true;
             return s;
         }(),
         std::nullopt},
        {"text that is not JSON is invalid", "opacity=0.5", {}, defaults_file},
        {"an empty file is invalid", "", {}, defaults_file},
        {"windowBounds null is absent and dropped on rewrite", R"({"opacity": 0.2, "windowBounds": null})",
         with_opacity(0.35),
         "{\n  \"opacity\": 0.35,\n  \"alwaysOnTop\": false,\n  \"startMinimised\": false\n}"},
        {"extra keys survive, in byte order, with nested keys sorted",
         "{\"zeta\": {\"b\": 1, \"a\": [1, {\"y\": 2, \"x\": 1}]}, \"\xc3\xbc\": null, \"alpha\": "
         "\"\\u00e9\", "
         "\"windowBounds\": {\"w\": 800, \"h\": 600}, \"Beta\": true, \"opacity\": 0.2}",
         extras,
         "{\n"
         "  \"opacity\": 0.35,\n"
         "  \"alwaysOnTop\": false,\n"
         "  \"startMinimised\": false,\n"
         "  \"windowBounds\": {\n"
         "    \"h\": 600,\n"
         "    \"w\": 800\n"
         "  },\n"
         "  \"Beta\": true,\n"
         "  \"alpha\": \"\xc3\xa9\",\n"
         "  \"zeta\": {\n"
         "    \"a\": [\n"
         "      1,\n"
         "      {\n"
         "        \"x\": 1,\n"
         "        \"y\": 2\n"
         "      }\n"
         "    ],\n"
         "    \"b\": 1\n"
         "  },\n"
         "  \"\xc3\xbc\": null\n"
         "}"},
    };
}

class LoadSettings : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadSettings, GivesTheRecordAndTheFile) {
    const LoadCase& c = GetParam();
    ScratchDir dir;
    const auto path = dir / "settings.json";
    if (c.file) write_text(path, *c.file);

    auto loaded = load_settings(path, {});
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(*loaded, c.loaded);
    // With no rewrite expected, the original bytes must still be there, so a needless save that
    // only changes the layout fails too.
    EXPECT_EQ(read_text(path), c.written ? *c.written : *c.file);
    // Neither a load that writes nor one that only reads may leave the temporary file behind.
    EXPECT_FALSE(std::filesystem::exists(shell::os::process_temporary_sibling(dir / "settings.json")));
}

INSTANTIATE_TEST_SUITE_P(Files, LoadSettings, ::testing::ValuesIn(load_cases()), [](const auto& case_info) {
    std::string name;
    // Test names may hold only letters, digits and underscores: "opacity 0.94 reads as opaque"
    // becomes "opacity_0_94_reads_as_opaque". Case names must still differ after this, since
    // duplicates are refused.
    for (char ch : case_info.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
});

// The default map is checked key by key, unlike a file, where one wrong type rejects the whole.
// Here opacity 0.2 is raised to 0.35, the text for alwaysOnTop is passed over and leaves false,
// and the remaining keys are taken.
TEST(LoadSettingsDefaults, AppliesTheDefaultMapWhenNoValidFileExists) {
    const std::map<std::string, json> defaults = {
        {"opacity", 0.2},          {"alwaysOnTop", "yes"}, {"startMinimised", true},
        {"windowBounds", nullptr}, {"theme", "dark"},
    };
    PersistedSettings expected;
    expected.opacity = 0.35;
    expected.start_minimised = true;
    // A JSON null that is present, not an absent value: from the default map it is kept and
    // written as null, while a null in the file counts as absent.
    expected.window_bounds = json(nullptr);
    expected.extra_settings = {{"theme", "dark"}};
    const std::string expected_file =
        "{\n  \"opacity\": 0.35,\n  \"alwaysOnTop\": false,\n  \"startMinimised\": true,\n"
        "  \"windowBounds\": null,\n  \"theme\": \"dark\"\n}";

    // The map applies both when there is no file and when the file is valid JSON of the wrong
    // kind.
    for (std::optional<std::string> file :
         {std::optional<std::string>(), std::optional<std::string>("[1]")}) {
        ScratchDir dir;
        const auto path = dir / "settings.json";
        if (file) write_text(path, *file);
        auto loaded = load_settings(path, defaults);
        ASSERT_TRUE(loaded.ok()) << loaded.error();
        EXPECT_EQ(*loaded, expected);
        EXPECT_EQ(read_text(path), expected_file);
    }
}

TEST(LoadSettingsDefaults, IgnoresAnOpacityThatIsNotANumber) {
    ScratchDir dir;
    // The text "0.5" is not converted to a number; the opacity stays at the built-in 1.0.
    auto loaded = load_settings(dir / "settings.json", {{"opacity", "0.5"}});
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded->opacity, 1.0);
}

// An empty object is a valid file. Its missing alwaysOnTop takes the built-in false and not the
// map's true, so the map never fills gaps in a file that can be read.
TEST(LoadSettingsDefaults, AValidFileIgnoresTheDefaultMap) {
    ScratchDir dir;
    write_text(dir / "settings.json", "{}");
    auto loaded = load_settings(dir / "settings.json", {{"alwaysOnTop", true}});
    ASSERT_TRUE(loaded.ok());
    EXPECT_FALSE(loaded->always_on_top);
}

TEST(LoadSettingsErrors, AFolderAtTheSettingsPathIsAnError) {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "settings.json");
    auto loaded = load_settings(dir / "settings.json", {});
    ASSERT_FALSE(loaded.ok());
    EXPECT_NE(loaded.error().find("read settings: "), std::string::npos) << loaded.error();
}

// A backup or sync tool may hold the file at login for longer than a read
// retries. The start waits for it; past the wait it goes on with the
// defaults and leaves the file as it is.
TEST(LoadStartSettings, AFileHeldForTheWholeWaitGivesTheDefaultsAndIsLeftAlone) {
    ScratchDir dir;
    test::UnreadableFile held(dir / "settings.json");
    auto loaded =
        load_start_settings(dir / "settings.json", {{"alwaysOnTop", true}}, std::chrono::milliseconds(300));
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    // The load succeeds although the file was not read; unread carries the reason, so a caller can
    // tell these defaults from settings that came from the file.
    ASSERT_TRUE(loaded->unread);
    // Searching backwards from position 0 can match only at the start, so this checks the prefix.
    EXPECT_EQ(loaded->unread->rfind("read settings: ", 0), 0u) << *loaded->unread;
    PersistedSettings defaults;
    defaults.always_on_top = true;
    EXPECT_EQ(loaded->settings, defaults);
    EXPECT_TRUE(held.untouched());
    EXPECT_FALSE(std::filesystem::exists(shell::os::process_temporary_sibling(dir / "settings.json")));
}

TEST(LoadStartSettings, AFileLetGoWithinTheWaitIsRead) {
    ScratchDir dir;
    test::UnreadableFile held(dir / "settings.json");
    std::thread tool([&held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // how long the tool holds it
        held.release("{\"startMinimised\": true}");
    });
    auto loaded = load_start_settings(dir / "settings.json", {}, std::chrono::seconds(60));
    // Joined before the first assertion: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the process.
    tool.join();
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_FALSE(loaded->unread);
    EXPECT_TRUE(loaded->settings.start_minimised);
}

TEST(LoadStartSettings, AFolderInItsPlaceIsAnErrorAtOnce) {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "settings.json");
    // With a limit of one hour, a load that waited for the folder to go away would visibly hang. A
    // folder is an error to report, not a file to wait for.
    auto loaded = load_start_settings(dir / "settings.json", {}, std::chrono::hours(1));
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().rfind("read settings: ", 0), 0u) << loaded.error();
}

// An older editor saves ANSI or UTF-16; a hand edit may break the JSON. The
// defaults replace such a file, and the file is kept beside them, replacing
// one kept earlier.
TEST(LoadSettingsKeptAside, AFileThatCannotBeUsedIsKeptAsBadAndTheDefaultsWritten) {
    const struct {
        const char* name;
        // A std::string and not a plain pointer, since the UTF-16 case contains null bytes. Its
        // length of 6 is given explicitly: two for the mark and two for each brace.
        std::string bytes;
    } cases[] = {
        {"ANSI text", "{\"theme\": \"\xe9t\xe9\"}"},
        {"UTF-16 with its byte order mark", std::string("\xff\xfe{\0}\0", 6)},
        {"UTF-8 that is not JSON", "opacity=0.5"},
        {"JSON with a wrong type", R"({"alwaysOnTop": "yes"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_text(dir / "settings.json", c.bytes);
        // An earlier kept file is put in place first, so the check at the end shows that it is
        // replaced by the newest unusable one.
        write_text(dir / "settings.json.bad", "kept earlier");
        auto loaded = load_settings(dir / "settings.json", {});
        ASSERT_TRUE(loaded.ok()) << loaded.error();
        EXPECT_EQ(*loaded, PersistedSettings{});
        EXPECT_EQ(read_text(dir / "settings.json"), defaults_file);
        EXPECT_EQ(read_text(dir / "settings.json.bad"), c.bytes);
    }
}

TEST(LoadSettingsKeptAside, AFileThatIsUsedIsNotKeptAside) {
    // The second text is rewritten because of its opacity, yet the file was usable, so no copy is
    // kept. The third shows that a UTF-8 byte order mark does not make a file invalid.
    for (const char* text : {R"({"alwaysOnTop": true})", R"({"opacity": 0.2})", "\xef\xbb\xbf{}"}) {
        SCOPED_TRACE(text);
        ScratchDir dir;
        write_text(dir / "settings.json", text);
        ASSERT_TRUE(load_settings(dir / "settings.json", {}).ok());
        EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.bad"));
    }
    ScratchDir none;
    ASSERT_TRUE(load_settings(none / "settings.json", {}).ok());
    EXPECT_FALSE(std::filesystem::exists(none / "settings.json.bad")) << "a missing file has nothing to keep";
}

TEST(LoadSettingsErrors, DefaultsThatCannotBeWrittenAreAnError) {
    ScratchDir dir;
    // A plain file where the parent folder should be makes creating the folder fail, for any user
    // and on any system.
    write_text(dir / "not-a-folder", "x");
    auto loaded = load_settings(dir / "not-a-folder" / "settings.json", {});
    EXPECT_FALSE(loaded.ok());
}

// The corrected opacity is used in memory even when it cannot be stored: the record says 1.0 while
// the file still says 2. Only the write of defaults for a missing file has to succeed.
TEST(LoadSettingsErrors, AFailedMigrationWriteStillLoads) {
    ScratchDir dir;
    write_text(dir / "settings.json", R"({"opacity": 2})");
    std::filesystem::create_directory(
        shell::os::process_temporary_sibling(dir / "settings.json"));  // makes every write fail
    auto loaded = load_settings(dir / "settings.json", {});
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(loaded->opacity, 1.0);
    EXPECT_EQ(read_text(dir / "settings.json"), R"({"opacity": 2})");
}

TEST(SaveSettings, WritesTheExactLayout) {
    PersistedSettings s;
    // The double next to 0.7 needs all sixteen digits to read back as the same value, so rounding
    // while writing would show.
    s.opacity = 0.7000000000000001;
    s.always_on_top = true;
    // The bounds may be any JSON value. This one covers a whole number, a fraction, and a quote
    // and line break that need escaping; the extra keys below cover empty containers, which stay
    // on one line.
    s.window_bounds = json::array({1.5, 2, "x\"\n"});
    s.extra_settings = {{"empty", json::object()}, {"list", json::array()}};
    ScratchDir dir;
    ASSERT_TRUE(save_settings(dir / "settings.json", s).ok());
    EXPECT_EQ(read_text(dir / "settings.json"),
              "{\n"
              "  \"opacity\": 0.7000000000000001,\n"
              "  \"alwaysOnTop\": true,\n"
              "  \"startMinimised\": false,\n"
              "  \"windowBounds\": [\n"
              "    1.5,\n"
              "    2,\n"
              "    \"x\\\"\\n\"\n"
              "  ],\n"
              "  \"empty\": {},\n"
              "  \"list\": []\n"
              "}");
}

TEST(SaveSettings, CreatesMissingParentFolders) {
    ScratchDir dir;
    const auto path = dir / "a" / "b" / "settings.json";
    ASSERT_TRUE(save_settings(path, {}).ok());
    EXPECT_EQ(read_text(path), defaults_file);
}

TEST(SaveSettings, AFailedWriteLeavesTheOldFileWhole) {
    ScratchDir dir;
    const auto path = dir / "settings.json";
    write_text(path, R"({"alwaysOnTop": true})");
    // A folder in the temporary file's place makes the write fail before the real file is touched.
    // The "write tmp: " prefix shows that it was this step that failed.
    std::filesystem::create_directory(shell::os::process_temporary_sibling(dir / "settings.json"));
    auto saved = save_settings(path, {});
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().rfind("write tmp: ", 0), 0u) << saved.error();
    EXPECT_EQ(read_text(path), R"({"alwaysOnTop": true})");
}

TEST(SaveSettings, ReplacesTheFileAndLeavesNoTemporary) {
    ScratchDir dir;
    const auto path = dir / "settings.json";
    // The old content is much longer than the new, so writing over it without cutting it off would
    // leave a tail of spaces and braces.
    write_text(path, std::string(4096, ' ') + "{}");
    PersistedSettings s;
    s.start_minimised = true;
    ASSERT_TRUE(save_settings(path, s).ok());
    auto loaded = load_settings(path, {});
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(*loaded, s);
    // Counts the folder's entries: one means that settings.json is there and nothing else.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(LoadSettingsFiles, SweepsTheTemporariesOfAnEarlierCrash) {
    ScratchDir dir;
    const auto path = dir / "settings.json";
    // The sweep goes by the form "settings.tmp." and a number. The second file has its parts in
    // another order and must survive, and the sweep has to run even though settings.json itself is
    // missing.
    write_text(dir / "settings.tmp.4294967295", "{\"opac");
    write_text(dir / "settings.json.tmp", "kept: not one of ours");
    ASSERT_TRUE(load_settings(path, {}).ok());
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.tmp.4294967295"));
    EXPECT_TRUE(std::filesystem::exists(dir / "settings.json.tmp"));
}

TEST(SaveSettings, TextThatIsNotUtf8IsAnError) {
    PersistedSettings s;
    // The byte 0xFF cannot occur in UTF-8, so the record has no valid JSON text. The error must
    // come back as a result, before any file is made.
    s.extra_settings = {{"bad", "\xff"}};
    ScratchDir dir;
    EXPECT_FALSE(save_settings(dir / "settings.json", s).ok());
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));
}

// Values that are not finite become 1.0, and the rest are held between 0.35 and 1.0. A narrow band
// around 0.94 also reads as opaque: 0.93995 and 0.94005 fall inside it, while 0.9398 and 0.95 are
// kept.
TEST(NormaliseOpacity, FollowsTheRule) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<double, double>> cases = {
        {std::nan(""), 1.0}, {inf, 1.0},       {-inf, 1.0},  {0.0, 0.35}, {-1.0, 0.35},
        {0.2, 0.35},         {0.35, 0.35},     {0.5, 0.5},   {0.94, 1.0}, {0.94005, 1.0},
        {0.93995, 1.0},      {0.9398, 0.9398}, {0.95, 0.95}, {2.0, 1.0},  {1.0, 1.0},
    };
    // Exact comparison works here, because a value is either passed through unchanged or replaced
    // by a fixed one.
    for (auto [in, out] : cases) EXPECT_EQ(normalise_opacity(in), out) << "input " << in;
}

TEST(SettingsPayload, HoldsTheKeysOfTheFile) {
    PersistedSettings s;
    s.opacity = 0.5;
    s.start_minimised = true;
    s.extra_settings = {{"theme", "dark"}};
    // JSON objects compare by key and value, so the order is not tested here. windowBounds is
    // missing because the record has none.
    EXPECT_EQ(settings_payload(s),
              json({{"opacity", 0.5}, {"alwaysOnTop", false}, {"startMinimised", true}, {"theme", "dark"}}));

    // Once set, even to null, the bounds do appear in the payload: what counts is that a value is
    // present, not what it is.
    s.window_bounds = json(nullptr);
    EXPECT_TRUE(settings_payload(s).contains("windowBounds"));
}

// The same bad byte that makes save_settings fail gives a null payload here, and not an exception
// or an object with the key left out.
TEST(SettingsPayload, IsNullWhenTheRecordCannotBeWritten) {
    PersistedSettings s;
    s.extra_settings = {{"bad", "\xff"}};
    EXPECT_TRUE(settings_payload(s).is_null());
}

}  // namespace
}  // namespace tray_base
