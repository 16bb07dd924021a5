// Restore and save on the testing shell, each step driven directly.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "cycle_fixture.hpp"
#include "eventually.hpp"
#include "fotoloom/cookies/cookie_filter.hpp"
#include "fotoloom/cookies/fingerprint.hpp"
#ifdef _WIN32
#include "shell/protection/user_protection.hpp"
#else
#include "shell/protection/sealing_protection.hpp"
#endif
#include "stderr_capture.hpp"

namespace fotoloom::cookies {
namespace {

using testing::CycleFixture;
using testing::page_cookie;
using testing::StderrCapture;
using testing::TempDir;

// The arguments come as name, domain, value, but the aggregate takes value before domain. The
// flags after the path are secure and http_only, and host_only keeps its default. The fixed expiry
// lies far beyond the one day of page_cookie, so a test that needs the file's record to be the
// older one has to lower it.
StoredCookie record(std::string name, std::string domain, std::string value) {
    return {std::move(name), std::move(value), std::move(domain), "/", true, false, 4102444800, "lax"};
}

// The file's record of the profile's `newer` cookie, with `value` and an
// expiry a minute earlier: what the file held before the service rotated it.
StoredCookie older_in_file(const shell::Cookie& newer, std::string value) {
    auto stored = record(newer.name, newer.domain.value_or(""), std::move(value));
    // Needs a cookie whose expiry is set and holds a CookieTime: an empty optional must not be
    // dereferenced, and std::get throws for another alternative. page_cookie fulfils both.
    const auto expires = std::get<shell::CookieTime>(*newer.expires) - std::chrono::minutes(1);
    // The file counts whole seconds since the epoch, so the time is floored before it is stored. A
    // profile cookie that expires at second 1000 gets a record with 940.
    stored.expiration_date = std::chrono::floor<std::chrono::seconds>(expires).time_since_epoch().count();
    return stored;
}

// Keeps the order of the list, so a comparison with the result checks the order as well as the
// selection. The overload below does the same for records read from the file.
std::vector<std::string> names(const std::vector<shell::Cookie>& cookies) {
    std::vector<std::string> out;
    for (const auto& c : cookies) out.push_back(c.name);
    return out;
}

std::vector<std::string> names(const std::vector<StoredCookie>& cookies) {
    std::vector<std::string> out;
    for (const auto& c : cookies) out.push_back(c.name);
    return out;
}

// Readable and writable by the user only. Windows has no mode bits: there
// the file takes the permissions of the user's own application data folder.
void expect_private(const std::filesystem::path& file) {
#ifdef _WIN32
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
#else
    // Zeroed first, so that a stat that fails leaves mode 0 and the comparison below reports it
    // instead of reading indeterminate bytes.
    struct stat info {};
    ::stat(file.c_str(), &info);
    // The mask drops the file type bits that st_mode also carries and leaves the nine permission
    // bits.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
#endif
}

#ifndef _WIN32
// Gives a file wider permissions than a save may leave behind, so that a test can tell whether the
// old mode survives the replacement.
void make_readable_by_all(const std::filesystem::path& file) { ::chmod(file.c_str(), 0644); }
#endif

// --- pieces ------------------------------------------------------------------------

TEST(CookieFingerprint, CoversEveryFieldButTheExpiry) {
    const auto a = record("a", "fotoloom.com", "1");
    const auto b = record("b", "fotoloom.com", "2");
    EXPECT_EQ(cookie_fingerprint({}), "");
    // Passing b before a and still finding a in front shows that the records are sorted. It also
    // pins the layout: name, domain and value come first, one to a line.
    EXPECT_TRUE(cookie_fingerprint({b, a}).starts_with("a\nfotoloom.com\n1\n"));
    EXPECT_EQ(cookie_fingerprint({a, b}), cookie_fingerprint({b, a}));
    // The expiry is left out of the fingerprint because persist_cookies judges it by its own rule,
    // where a small extension does not count as a change.
    auto later = a;
    later.expiration_date = 1;
    EXPECT_EQ(cookie_fingerprint({later}), cookie_fingerprint({a}));
    // One lambda for one field, applied to a fresh copy of the same record, so a failure points at
    // the single field the fingerprint missed.
    const std::function<void(StoredCookie&)> changes[] = {
        [](StoredCookie& c) { c.value = "9"; },          [](StoredCookie& c) { c.path = "/x"; },
        [](StoredCookie& c) { c.secure = false; },       [](StoredCookie& c) { c.http_only = true; },
        [](StoredCookie& c) { c.same_site = "strict"; }, [](StoredCookie& c) { c.host_only = true; },
    };
    for (const auto& change : changes) {
        auto changed = a;
        change(changed);
        EXPECT_NE(cookie_fingerprint({changed}), cookie_fingerprint({a})) << cookie_fingerprint({changed});
    }
    // The domain's letter case counts here, although the domain filter ignores it.
    EXPECT_NE(cookie_fingerprint({record("a", "FOTOLOOM.com", "1")}), cookie_fingerprint({a}));
    // Bytes compare unsigned: a non-ASCII name sorts after every ASCII one.
    EXPECT_TRUE(cookie_fingerprint({record("\xc3\xa9", "d", "v"), record("z", "d", "v")}).starts_with("z\n"));
}

TEST(DomainFilter, IsASubstringTestOnTheLowerCasedDomain) {
    // A match anywhere in the domain is enough: notfotoloom.com.evil contains fotoloom.com and is
    // kept, while fotoloom.co stops one letter short and is dropped. In the last row two extra
    // bytes stand before the dot, which breaks the match.
    const struct {
        const char* domain;
        bool kept;
    } cases[] = {
        {"fotoloom.com", true},         {".fotoloom.com", true},
        {"www.fotoloom.com", true},     {"WWW.FotoLoom.COM", true},
        {"notfotoloom.com.evil", true}, {"fotoloomcdn.net", true},
        {"img.fotoloomcdn.net", true},  {"fotoloom-id.com", true},
        {"fotoloomstudio.com", true},   {"fotoloomgroup.com", true},
        {"fotoloom.co", false},         {"example.org", false},
        {"..fotoloom.com", true},       {"", false},
        {"fotoloom-id.co", false},      {"fotoloom\xc4\xb0.com", false},  // non-ASCII letters are not lowered
    };
    for (const auto& c : cases) {
        shell::Cookie cookie;
        cookie.domain = c.domain;
        EXPECT_EQ(keep_cookie(cookie), c.kept) << c.domain;
    }
    // A default cookie has no domain at all, which is a different state from the empty domain in
    // the table. Both are dropped.
    EXPECT_FALSE(keep_cookie(shell::Cookie{})) << "a cookie without a domain";
}

TEST(TemporaryCookieFile, IsASiblingNamedWithTheProcessId) {
    // The .json extension gives way to .tmp. and the process id. Being in the same folder lets the
    // finished file be renamed over the real one, and the id keeps two running processes from
    // writing to the same temporary file.
    EXPECT_EQ(shell::os::process_temporary_sibling("/d/cookies.json"),
              std::filesystem::path("/d/cookies.tmp." + std::to_string(shell::os::process_id())));
}

// --- restore -------------------------------------------------------------------------

using RestoreCookies = CycleFixture;

TEST_F(RestoreCookies, NoFileRestoresNothingAndTheFirstSaveWritesNothing) {
    // A missing file is a normal result, false, and not an error. The saved list stays empty and
    // so is the web view's, hence the save below finds no change and does not even create the
    // folder.
    EXPECT_EQ(restore_cookies(app, window, state).value(), false);
    EXPECT_TRUE(persist_cookies(app, window, state).ok());
    EXPECT_FALSE(std::filesystem::exists(app_dir)) << "no file, not even the folder";
}

TEST_F(RestoreCookies, SkipsRecordsWithoutNameAndTheNextSaveRewritesTheFile) {
    const std::vector<StoredCookie> three = {record("a", "fotoloom.com", "1"),
                                             record("", "fotoloom.com", "2"),
                                             record("c", ".www.fotoloom.com", "3")};
    write_cookie_file_text(serialise_cookies(three));

    EXPECT_EQ(restore_cookies(app, window, state).value(), true);
    shell.drain();
    EXPECT_EQ(names(shell.cookies()), (std::vector<std::string>{"a", "c"}));
    // The state records what the file holds, not what was set. Because it still has three records
    // while the web view lists two, the next save sees a difference and rewrites the file without
    // the nameless one.
    EXPECT_EQ(state.saved, three) << "all three records, skipped included";
    EXPECT_FALSE(state.restoring);

    ASSERT_TRUE(persist_cookies(app, window, state).ok());
    EXPECT_EQ(names(file_records().value()), (std::vector<std::string>{"a", "c"}));
}

TEST_F(RestoreCookies, UnusableRecordsOnlyStillSetTheFingerprint) {
    write_cookie_file_text(serialise_cookies({record("", "fotoloom.com", "1"), record("b", "", "2")}));
    // False because neither record can be set: one lacks a name, the other a domain. The state
    // still takes both, so the save compares two records with an empty listing and writes.
    EXPECT_EQ(restore_cookies(app, window, state).value(), false);
    EXPECT_TRUE(shell.cookies().empty());
    ASSERT_TRUE(persist_cookies(app, window, state).ok());
    EXPECT_EQ(file_bytes(), "[]") << "what the web view holds: nothing";
}

TEST_F(RestoreCookies, EmptyOrBrokenFilesLeaveTheStateAlone) {
    const std::vector<StoredCookie> before = {record("a", "fotoloom.com", "1")};
    // An empty list, a record that lacks most of its fields, text that is not JSON, and a list
    // behind a UTF-8 byte order mark. The file could be read in each case, so it is not marked as
    // unrestored and later saves are not held back.
    for (const std::string text : {"[]", "[{\"name\": \"a\"}]", "not json", "\xEF\xBB\xBF[]"}) {
        // Set again in each round, so that a change made by one text cannot be carried into the
        // check of the next.
        state.saved = before;
        write_cookie_file_text(text);
        EXPECT_EQ(restore_cookies(app, window, state).value(), false) << text;
        EXPECT_EQ(state.saved, before) << text;
        EXPECT_FALSE(state.file_unrestored) << text;
    }
}

TEST_F(RestoreCookies, RefusedSetRequestsAreReportedPerCookie) {
    write_cookie_file_text(
        serialise_cookies({record("a", "fotoloom.com", "1"), record("b", "fotoloom.com", "2")}));
    // Once the loop has ended the shell refuses the set requests, which makes both cookies fail
    // while the file itself reads normally.
    app.exit(0);
    ASSERT_TRUE(shell.wait_exit().has_value());

    StderrCapture captured;
    EXPECT_EQ(restore_cookies(app, window, state).value(), false);
    EXPECT_EQ(captured.count("[cookies] set failed a: "), 1u) << captured.text();
    EXPECT_EQ(captured.count("[cookies] set failed b: "), 1u) << captured.text();
    EXPECT_TRUE(captured.text().ends_with("\n"));
    // Both records are in the file although neither reached the web view.
    EXPECT_EQ(state.saved.size(), 2u);
}

TEST_F(RestoreCookies, AddsWhatTheWebViewLacksAndKeepsItsNewerCookies) {
    // The profile kept a token the service rotated after the file was
    // written, and dropped the session cookie at exit.
    auto rotated = page_cookie("token", "fotoloom.com", "rotated");
    shell.put_cookie(rotated);
    const auto in_file = older_in_file(rotated, "older");
    const std::vector<StoredCookie> file = {in_file, record("session", "fotoloom.com", "s")};
    write_cookie_file_text(serialise_cookies(file));

    EXPECT_EQ(restore_cookies(app, window, state).value(), true);
    shell.drain();
    // Keyed by name, so the check does not depend on the order in which the web view lists its
    // cookies.
    std::map<std::string, std::string> values;
    for (const auto& c : shell.cookies()) values[c.name] = c.value;
    EXPECT_EQ(values, (std::map<std::string, std::string>{{"session", "s"}, {"token", "rotated"}}));
    EXPECT_EQ(state.saved, file) << "what the file holds";

    ASSERT_TRUE(persist_cookies(app, window, state).ok());
    // The token comes first because it was in the profile before the restore added the session
    // cookie, and a save keeps the listed order.
    EXPECT_EQ(file_records().value().at(0).value, "rotated") << "the next save writes the newer token";
}

TEST_F(RestoreCookies, AWebViewThatHoldsEverythingStillCountsAsRestored) {
    const auto sid = page_cookie("sid", "fotoloom.com", "v");
    shell.put_cookie(sid);
    // kept_cookies turns the profile's cookie into the record a save would write, so the file and
    // the web view agree and the merge has nothing to add. The result is true all the same.
    write_cookie_file_text(serialise_cookies(kept_cookies({sid})));
    EXPECT_EQ(restore_cookies(app, window, state).value(), true);
}

TEST_F(RestoreCookies, AFileThatCannotBeReadIsTriedAgainAndNeverReplaced) {
    // The profile's own cookie, newer than the file's, and a file that is
    // there but cannot be read as one.
    shell.put_cookie(page_cookie("pref", "fotoloom.com", "profile"));
    // A folder in the file's place exists but cannot be read, which sets this case apart from a
    // missing file, where a restore succeeds with false.
    std::filesystem::create_directories(cookie_file());
    auto restored = restore_cookies(app, window, state);
    ASSERT_FALSE(restored.ok());
    EXPECT_TRUE(restored.error().starts_with("read: ")) << restored.error();
    EXPECT_TRUE(state.file_unrestored);

    // The page had to start without the saved session and made one of its own.
    shell.put_cookie(page_cookie("sid", "fotoloom.com", "anonymous"));
    // With file_unrestored set, a save first tries the read again and gives up with its error.
    // Even the exact rule, which the save at quit uses, does not get past this; otherwise the
    // anonymous session would overwrite the saved sign-in.
    auto refused = persist_cookies(app, window, state, ExpiryRule::exact);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().starts_with("read: ")) << refused.error();
    EXPECT_TRUE(std::filesystem::is_directory(cookie_file())) << "left as it is";

    // Readable again: the saved sign-in replaces the anonymous session, the
    // profile's newer cookie stays, and the saves go on.
    std::filesystem::remove(cookie_file());
    auto older_pref = record("pref", "fotoloom.com", "older");
    // Moves the file's record behind the profile's, which has a day to live. The sid record keeps
    // its late expiry and so wins over the anonymous one.
    older_pref.expiration_date = 0;
    write_cookie_file_text(serialise_cookies({record("sid", "fotoloom.com", "signed-in"), older_pref}));
    // This one call makes up for the failed restore: it reads the file, merges it into the web
    // view and then writes the merged list, which is what the records below show.
    ASSERT_TRUE(persist_cookies(app, window, state).ok());
    EXPECT_FALSE(state.file_unrestored);
    const auto records = file_records().value();
    std::map<std::string, std::string> values;
    for (const auto& c : records) values[c.name] = c.value;
    EXPECT_EQ(values, (std::map<std::string, std::string>{{"pref", "profile"}, {"sid", "signed-in"}}));
}

// The profile holds a token the service rotated after the file was written;
// the file holds the session the profile lost. However slow the web view's
// listing, no record replaces the profile's newer token.
struct SlowListing {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // characters GoogleTest accepts there.
    const char* name;
    bool answers_in_time;  // within the restore's wait, after a first listing timed out
};

// The leading :: is needed: inside this namespace, plain testing means fotoloom::cookies::testing,
// where the fixture lives.
class SlowFirstListing : public CycleFixture, public ::testing::WithParamInterface<SlowListing> {};

TEST_P(SlowFirstListing, NeverReplacesTheProfilesNewerCookie) {
    auto rotated = page_cookie("token", "fotoloom.com", "rotated");
    shell.put_cookie(rotated);
    const auto in_file = older_in_file(rotated, "older");
    write_cookie_file_text(serialise_cookies({in_file, record("sid", "fotoloom.com", "signed-in")}));
    auto values = [&] {
        shell.drain();
        std::map<std::string, std::string> out;
        for (const auto& c : shell.cookies()) out[c.name] = c.value;
        return out;
    };
    const std::map<std::string, std::string> merged = {{"sid", "signed-in"}, {"token", "rotated"}};

    // As a listing that ran into its bound: the store answers no sooner.
    shell.fail_cookie_listing("no answer from WebView2 within 5 s");
    // The time restore_cookies may go on asking for a listing. A minute leaves ample room for the
    // failure to be lifted, while 300 ms run out with the failure still in place.
    state.listing_wait =
        GetParam().answers_in_time ? std::chrono::milliseconds(60000) : std::chrono::milliseconds(300);
    std::optional<shell::Result<bool>> restored;
    // The restore blocks while it waits for a listing, so it runs on its own thread and leaves
    // this one free to lift the failure.
    std::thread restore([&] { restored = restore_cookies(app, window, state); });
    // Lifting the failure before the first listing would turn this into an ordinary restore, so
    // the test waits until one attempt has been made.
    ASSERT_TRUE(
        test_support::eventually([&] { return shell.cookie_listings() >= 1; }, std::chrono::seconds(30)));
    if (GetParam().answers_in_time) shell.fail_cookie_listing(std::nullopt);
    // The thread writes the result, which may be read only after this join.
    restore.join();
    if (GetParam().answers_in_time) {
        ASSERT_TRUE(restored->ok()) << restored->error();
        EXPECT_EQ(values(), merged);
        return;
    }
    // Nothing was set blind, and no save replaces the file meanwhile.
    ASSERT_FALSE(restored->ok());
    EXPECT_EQ(values(), (std::map<std::string, std::string>{{"token", "rotated"}}));
    EXPECT_FALSE(persist_cookies(app, window, state, ExpiryRule::exact).ok());
    EXPECT_EQ(file_records().value().at(0).value, "older");
    // Once the web view answers, the same merge, and the saves go on.
    shell.fail_cookie_listing(std::nullopt);
    // The save catches up on the restore before it writes, as it does after a file that could not
    // be read.
    ASSERT_TRUE(persist_cookies(app, window, state, ExpiryRule::exact).ok());
    EXPECT_EQ(values(), merged);
    EXPECT_FALSE(state.file_unrestored);
}

const SlowListing slow_listings[] = {{"AnswersWithinTheWait", true}, {"NeverAnswers", false}};
// ValuesIn copies the table, and the lambda names the runs, for example
// Restore/SlowFirstListing.NeverReplacesTheProfilesNewerCookie/NeverAnswers.
INSTANTIATE_TEST_SUITE_P(Restore, SlowFirstListing, ::testing::ValuesIn(slow_listings),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(RestoreCookies, UnresolvedFolderIsTheError) {
    shell.set_app_data_dir(shell::error("no folder here"));
    auto restored = restore_cookies(app, window, state);
    ASSERT_FALSE(restored.ok());
    EXPECT_EQ(restored.error(), "app_data_dir: no folder here");
}

// --- save ----------------------------------------------------------------------------

using PersistCookies = CycleFixture;

TEST_F(PersistCookies, KeepsTheServiceDomainsInListedOrderWithTheirLetterCase) {
    shell.put_cookie(page_cookie("x", "example.org", "1"));
    shell.put_cookie(page_cookie("b", ".WWW.FotoLoom.com", "2"));
    shell.put_cookie(page_cookie("a", "inside-fotoloomcdn.net.example", "3"));
    auto no_domain = page_cookie("n", "", "4");
    // page_cookie sets a domain even when given an empty string, so it is removed here to get a
    // cookie without one.
    no_domain.domain.reset();
    shell.put_cookie(no_domain);

    ASSERT_TRUE(persist_cookies(app, window, state).ok());
    const auto stored = file_records().value();
    // The names are not in alphabetical order: the file follows the listing, and sorting is left
    // to the fingerprint.
    ASSERT_EQ(names(stored), (std::vector<std::string>{"b", "a"}));
    // The leading dot is gone, but the letters are as the page set them, since the filter lowers
    // them only for its comparison.
    EXPECT_EQ(stored[0].domain, "WWW.FotoLoom.com");
    expect_private(cookie_file());
}

TEST_F(PersistCookies, SigningOutWritesAnEmptyArray) {
    shell.put_cookie(page_cookie("sid", "fotoloom.com", "1"));
    ASSERT_TRUE(persist_cookies(app, window, state).ok());
    shell.clear_cookies();
    // An empty listing after a saved cookie is a change like another. If it were skipped, the file
    // would keep the session and the next start would bring it back.
    ASSERT_TRUE(persist_cookies(app, window, state).ok());
    EXPECT_EQ(file_bytes(), "[]");
}

TEST_F(PersistCookies, AnExtendedExpiryIsWrittenOnceItMovedATenthOfTheLifetime) {
    using std::chrono::hours;
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    auto sid = page_cookie("sid", "fotoloom.com", "1");  // a day to live
    shell.put_cookie(sid);
    ASSERT_TRUE(persist_cookies(app, window, state).ok());
    // A save compares the web view with state.saved, not with the file. With the file removed, its
    // presence after a save tells whether that save wrote.
    std::filesystem::remove(cookie_file());

    // The expiry moves from 24 to 25 hours. One hour is below the 2.4 hours that make a tenth of
    // the day, so the default rule lets it pass.
    sid.expires = now + hours(25);  // an hour more: less than a tenth of the day
    shell.put_cookie(sid);
    ASSERT_TRUE(persist_cookies(app, window, state).ok());
    EXPECT_FALSE(std::filesystem::exists(cookie_file()));
    ASSERT_TRUE(persist_cookies(app, window, state, ExpiryRule::exact).ok());
    EXPECT_TRUE(std::filesystem::exists(cookie_file())) << "the quit's save counts every second";

    std::filesystem::remove(cookie_file());
    // The exact save has made 25 hours the new base, so this is a move of three hours, more than a
    // tenth of the lifetime.
    sid.expires = now + hours(28);
    shell.put_cookie(sid);
    ASSERT_TRUE(persist_cookies(app, window, state).ok());
    ASSERT_TRUE(std::filesystem::exists(cookie_file()));
    EXPECT_EQ(file_records().value().at(0).expiration_date, (now + hours(28)).time_since_epoch().count());

    std::filesystem::remove(cookie_file());
    sid.http_only = true;
    shell.put_cookie(sid);
    ASSERT_TRUE(persist_cookies(app, window, state).ok());
    EXPECT_TRUE(std::filesystem::exists(cookie_file())) << "an attribute is a change";
}

TEST_F(PersistCookies, ASaveDuringRestoreReturnsAtOnceWithoutListing) {
    shell.put_cookie(page_cookie("sid", "fotoloom.com", "1"));
    // A listing would now return an error, so the success below shows that the save returned
    // before asking for one.
    shell.fail_cookie_listing("listing must not happen");
    state.restoring = true;
    EXPECT_TRUE(persist_cookies(app, window, state).ok());
    EXPECT_FALSE(std::filesystem::exists(cookie_file()));
    EXPECT_TRUE(state.saved.empty());
}

TEST_F(PersistCookies, AFailedWriteIsTriedAgainWithoutAFurtherChange) {
    shell.put_cookie(page_cookie("sid", "fotoloom.com", "1"));
    const auto tmp = shell::os::process_temporary_sibling(cookie_file());
    std::filesystem::create_directories(tmp);  // the temporary file cannot be opened for writing

    // If a failed write had already updated state.saved, the second attempt would find no change
    // and report success with nothing on disk.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto failed = persist_cookies(app, window, state);
        ASSERT_FALSE(failed.ok()) << "the same set is tried again";
        EXPECT_TRUE(failed.error().starts_with("write tmp: ")) << failed.error();
    }
    EXPECT_TRUE(state.saved.empty()) << "what the file holds did not change";

    std::filesystem::remove(tmp);
    ASSERT_TRUE(persist_cookies(app, window, state).ok());
    EXPECT_EQ(file_records().value().at(0).value, "1");
}

#ifndef _WIN32
// A full disk: the temporary file opens, its bytes do not fit.
TEST_F(PersistCookies, AFullDiskKeepsTheOldFileAndTheNextSaveWritesTheSameSet) {
    shell.put_cookie(page_cookie("sid", "fotoloom.com", "old"));
    ASSERT_TRUE(persist_cookies(app, window, state).ok());
    const auto tmp = shell::os::process_temporary_sibling(cookie_file());
    // Opening /dev/full succeeds and writing to it fails with ENOSPC, so the error arises after
    // the open, unlike in the test above.
    std::filesystem::create_symlink("/dev/full", tmp);

    shell.put_cookie(page_cookie("sid", "fotoloom.com", "signed-in"));
    auto full = persist_cookies(app, window, state);
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error(), "write tmp: No space left on device");
    EXPECT_EQ(file_records().value().at(0).value, "old");

    // Removes only the link, not the device it points to.
    std::filesystem::remove(tmp);  // room again
    ASSERT_TRUE(persist_cookies(app, window, state).ok());
    EXPECT_EQ(file_records().value().at(0).value, "signed-in");
}
#endif

TEST_F(PersistCookies, StepErrorsCarryTheirPrefix) {
    shell.put_cookie(page_cookie("sid", "fotoloom.com", "1"));

    shell.fail_cookie_listing("web view gone");
    EXPECT_EQ(persist_cookies(app, window, state).error(), "cookies(): web view gone");
    // Each failure is lifted before the next is set up; otherwise the earlier step would keep
    // failing and hide the later one.
    shell.fail_cookie_listing(std::nullopt);

    shell.set_app_data_dir(shell::error("no folder here"));
    EXPECT_EQ(persist_cookies(app, window, state).error(), "app_data_dir: no folder here");

    ASSERT_TRUE(shell::os::write_file(dir.path() / "a-file", "").ok());
    // A folder cannot be created below a regular file.
    shell.set_app_data_dir(dir.path() / "a-file" / "app");
    EXPECT_TRUE(persist_cookies(app, window, state).error().starts_with("mkdir: "));

    shell.set_app_data_dir(app_dir);
    // A folder with something in it cannot be replaced by a rename, so the temporary file is
    // written in full and only the last step fails.
    std::filesystem::create_directories(cookie_file() / "occupied");
    auto renamed = persist_cookies(app, window, state);
    EXPECT_TRUE(renamed.error().starts_with("rename: ")) << renamed.error();
    EXPECT_FALSE(std::filesystem::exists(shell::os::process_temporary_sibling(cookie_file()))) << "removed";
}

TEST_F(PersistCookies, ReplacesALeftoverTemporaryFileAndKeepsTheFilePrivate) {
    std::filesystem::create_directories(app_dir);
    const auto tmp = shell::os::process_temporary_sibling(cookie_file());
    // Longer than the new list on purpose: if the save wrote over it without truncating, the old
    // tail would remain and the list would not parse.
    ASSERT_TRUE(
        shell::os::write_file(tmp, "leftover of a failed rename, much longer than the new list").ok());
    ASSERT_TRUE(shell::os::write_file(cookie_file(), "[]").ok());
#ifndef _WIN32
    make_readable_by_all(tmp);
    make_readable_by_all(cookie_file());
#endif

    shell.put_cookie(page_cookie("sid", "fotoloom.com", "1"));
    ASSERT_TRUE(persist_cookies(app, window, state).ok());
    EXPECT_EQ(names(file_records().value()), std::vector<std::string>{"sid"});
    expect_private(cookie_file());
    EXPECT_FALSE(std::filesystem::exists(tmp));
}

// --- with the per-user protection ----------------------------------------------------

class ProtectedCycle : public CycleFixture {
protected:
    void SetUp() override {
        // The base has to run first, since it sets the data folder and starts the shell whose
        // protection is exchanged here.
        CycleFixture::SetUp();
        ASSERT_TRUE(shell::os::write_file(machine_id, "00112233445566778899aabbccddeeff\n").ok());
        shell.set_data_protection(protection_in(app_dir));
    }
    std::shared_ptr<shell::DataProtection> protection_in(const std::filesystem::path& key_dir) {
#ifdef _WIN32
        return shell::make_user_protection(key_dir);
#else
        // The key depends on the folder as well as on the machine id, so a second folder with the
        // same id gives a protection that cannot open the first one's files.
        return shell::make_sealing_protection({shell::make_file_key_store(key_dir, {machine_id})});
#endif
    }
    // Lies beside app_dir, not in it. The base's dir is constructed before this member, so it can
    // be used here.
    std::filesystem::path machine_id = dir.path() / "machine-id";
};

TEST_F(ProtectedCycle, PlainTextIsReadAsItIsAndSealedAtTheNextWrite) {
    write_cookie_file_text(serialise_cookies({record("sid", "fotoloom.com", "1")}));
    EXPECT_EQ(restore_cookies(app, window, state).value(), true);
    shell.drain();
    ASSERT_EQ(shell.cookies().size(), 1u);

    shell.put_cookie(page_cookie("sid", "fotoloom.com", "2"));
    ASSERT_TRUE(persist_cookies(app, window, state).ok());
    const std::string bytes = file_bytes();
    EXPECT_EQ(bytes.find("sid"), std::string::npos) << "sealed";
    // The plain parser refuses the bytes, while file_records, which goes through the application's
    // protection, reads them.
    EXPECT_FALSE(parse_cookies(bytes).has_value());
    EXPECT_EQ(file_records().value().at(0).value, "2");
}

TEST_F(ProtectedCycle, EmptyListIsSealedAndReadsBackEmpty) {
    // Makes the empty web view count as a change. With an empty saved list the save would write
    // nothing and there would be no file to check.
    state.saved = {record("sid", "fotoloom.com", "1")};
    ASSERT_TRUE(persist_cookies(app, window, state).ok());
    EXPECT_NE(file_bytes(), "[]");
    EXPECT_EQ(file_records(), std::vector<StoredCookie>{});
}

TEST_F(ProtectedCycle, AFileSealedUnderAnotherKeyRestoresNothing) {
    TempDir elsewhere;
    auto other_user = protection_in(elsewhere.path());
    std::string sealed = serialise_cookie_file({record("sid", "fotoloom.com", "1")}, *other_user).value();
#ifdef _WIN32
    // DPAPI keys follow the user, who cannot be changed here: bytes that
    // DPAPI refuses to open stand for another user's file.
    sealed.back() ^= 0x01;
#endif
    write_cookie_file_text(sealed);
    // A file that was read but cannot be opened counts like a broken one: false, not an error.
    EXPECT_EQ(restore_cookies(app, window, state).value(), false);
    shell.drain();
    EXPECT_TRUE(shell.cookies().empty());
}

// --- overlapping saves ------------------------------------------------------------------

TEST_F(PersistCookies, OverlappingSavesAlwaysLeaveOneCompleteList) {
    constexpr int cookies_per_set = 40;
    // Enough changes and saves that the two savers overlap many times over;
    // the bound only stops a run that makes no progress.
    constexpr int changes = 200;
    constexpr int saves_each = 100;
    std::atomic<bool> stop{false};
    std::atomic<int> broken{0};
    std::atomic<int> generation{0};
    std::atomic<int> saves[2] = {0, 0};

    auto saver = [&](std::atomic<int>& count) {
        while (!stop) {
            auto saved = persist_cookies(app, window, state);
            // Not an ASSERT: that would only leave this lambda, not the test, and end the saver
            // before it reaches its count.
            if (!saved.ok()) ADD_FAILURE() << saved.error();
            ++count;
        }
    };
    auto reader = [&] {
        while (!stop) {
            auto bytes = shell::os::read_file(cookie_file());
            if (!bytes) continue;
            auto list = parse_cookies(*bytes);
            // Only the number is checked. The cookies are changed one by one, so a save that lists
            // them in between may rightly hold values of two generations.
            if (!list || list->size() != cookies_per_set) ++broken;
#ifdef _WIN32
            // Windows cannot replace a file while anyone has it open, and
            // the save rides out a reader only while it comes and goes, as
            // a scanner's does: a reader that never lets go would starve it.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
#endif
        }
    };
    auto change_set = [&] {
        const std::string value = std::to_string(generation++);
        // The names stay the same, so later rounds replace values and the web view holds 40
        // cookies throughout. The padding brings the values to over 8000 bytes, which gives a torn
        // write more room to show.
        for (int i = 0; i < cookies_per_set; ++i)
            shell.put_cookie(
                page_cookie("c" + std::to_string(i), "fotoloom.com", value + std::string(200, 'v')));
    };
    change_set();
    // Saved before the threads start, so that the savers and the reader find a complete set from
    // the beginning and a shorter list can only mean a broken file.
    ASSERT_TRUE(persist_cookies(app, window, state).ok());

    // std::thread copies its arguments and an atomic cannot be copied, hence std::ref. Both savers
    // use the same window and the same state.
    std::thread first(saver, std::ref(saves[0])), second(saver, std::ref(saves[1])), check(reader);
    const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while ((generation < changes || saves[0] < saves_each || saves[1] < saves_each) &&
           std::chrono::steady_clock::now() < bound)
        change_set();
    // The three loops end only on this flag, so it has to be set before the joins.
    stop = true;
    first.join();
    second.join();
    check.join();
    EXPECT_EQ(broken, 0);
    // These three fail if the loop ended on its time bound instead of on its counts.
    EXPECT_GE(generation, changes);
    EXPECT_GE(saves[0], saves_each);
    EXPECT_GE(saves[1], saves_each);
}

}  // namespace
}  // namespace fotoloom::cookies
