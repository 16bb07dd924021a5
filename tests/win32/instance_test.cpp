// Single instance across two real processes: the second launch hands its
// arguments to the running copy and ends with status 0.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "loop_fixture.hpp"
#include "shell/win32/backend.hpp"
#include "win32.backend.hpp"

namespace shell::win32 {
namespace {

using test::eventually;

// A file that is missing or cannot be opened gives an empty string rather than an error, so the
// tests can poll a report before the probe has written it.
std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Owns both handles of a launched probe and ends the process on destruction, so an ASSERT that
// leaves a test early leaves no probe running to hold the single-instance name. The handle stays
// null when CreateProcessW failed, and the destructor then does nothing.
struct Process {
    PROCESS_INFORMATION info{};
    ~Process() {
        if (info.hProcess) {
            TerminateProcess(info.hProcess, 99);
            CloseHandle(info.hProcess);
            CloseHandle(info.hThread);
        }
    }
    // Gives the exit code, or nullopt when the process is still running after `ms`; wait(0)
    // therefore asks whether it is alive without blocking.
    std::optional<DWORD> wait(DWORD ms) {
        if (WaitForSingleObject(info.hProcess, ms) != WAIT_OBJECT_0) return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(info.hProcess, &code);
        return code;
    }
};

std::unique_ptr<Process> start(const std::wstring& command_line) {
    auto p = std::make_unique<Process>();
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // CreateProcessW may write into the command line it is given, so it gets a mutable copy.
    std::wstring line = command_line;
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &p->info))
        return nullptr;
    return p;
}

// The probe is looked for beside the test executable, so both have to be built into the same
// folder.
std::filesystem::path probe_program() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(self).parent_path() / L"win32_instance_probe.exe";
}

TEST(SingleInstance, SecondLaunchHandsItsArgumentsOverAndEndsWithZero) {
    const auto dir = std::filesystem::temp_directory_path() / L"fotoloom-instance-test";
    std::filesystem::create_directories(dir);
    const auto first_report = dir / L"first.txt";
    const auto second_report = dir / L"second.txt";
    // A "ready" left by an earlier run would satisfy the first poll before the new copy is up.
    std::filesystem::remove(first_report);
    std::filesystem::remove(second_report);
    const std::wstring program = L"\"" + probe_program().wstring() + L"\"";

    auto first = start(program + L" \"" + first_report.wstring() + L"\"");
    ASSERT_TRUE(first);
    ASSERT_TRUE(eventually([&] { return read_all(first_report) == "ready"; })) << "the first copy runs";

    // Each copy gets a report path of its own, so what the second one writes can be told from the
    // first one's. The quotes make "two words" a single argument.
    auto second = start(program + L" \"" + second_report.wstring() +
                        L"\" --start-minimised \"two words\" \u00e9t\u00e9");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->wait(30000), std::optional<DWORD>(0)) << "the second launch ends with 0";
    // The probe writes "ready" from inside its loop, so a missing file shows that the launch ended
    // before that point.
    EXPECT_FALSE(std::filesystem::exists(second_report)) << "the second launch never ran its loop";

    // The same file goes from "ready" to "second:", so the wait is for the prefix and not for the
    // file to exist.
    ASSERT_TRUE(eventually([&] { return read_all(first_report).starts_with("second:"); }));
    const std::string report = read_all(first_report);
    EXPECT_NE(report.find("\n--start-minimised\ntwo words\n\xC3\xA9t\xC3\xA9\n"), std::string::npos)
        << report;
    EXPECT_NE(report.find("cwd="), std::string::npos);
    EXPECT_EQ(first->wait(30000), std::optional<DWORD>(0));
}

// Before an installer replaces a program file, the copies running it are
// asked to quit by their own way out; one that does not answer is ended
// once the grace period is over; a copy of another program file, even one
// holding the same single-instance name, runs on.
struct QuitCase {
    const char* name;
    bool deaf;
    bool another_file;
    // How long a copy may take to quit by itself; the deaf case sits through it, hence one second
    // there against twenty for the copy that answers.
    std::chrono::milliseconds grace;
    const char* report;  // what the copy wrote at the end
    bool runs_on;
};

TEST(SingleInstance, RunningCopiesOfAProgramFileQuitWhenAsked) {
    // The last report tells the ways out apart: "quitting" means the copy ended itself, while
    // "ready" means it was ended from outside or, in the third case, never asked.
    const QuitCase cases[] = {
        {"a copy that answers", false, false, std::chrono::seconds(20), "quitting", false},
        {"a copy that does not answer", true, false, std::chrono::seconds(1), "ready", false},
        {"a copy of another file", false, true, std::chrono::seconds(1), "ready", true},
    };
    const auto dir = std::filesystem::temp_directory_path() / L"fotoloom-quit-test";
    std::filesystem::create_directories(dir / L"elsewhere");
    const auto elsewhere = dir / L"elsewhere" / probe_program().filename();
    std::filesystem::copy_file(probe_program(), elsewhere, std::filesystem::copy_options::overwrite_existing);
    for (const auto& c : cases) {
        const auto report = dir / L"report.txt";
        std::filesystem::remove(report);
        const auto program = c.another_file ? elsewhere : probe_program();
        auto copy = start(L"\"" + program.wstring() + L"\" \"" + report.wstring() + L"\"" +
                          (c.deaf ? L" --deaf" : L""));
        ASSERT_TRUE(copy) << c.name;
        ASSERT_TRUE(eventually([&] { return read_all(report) == "ready"; })) << c.name;

        // The path passed is the original program's in every case, so the copy in `elsewhere`
        // differs only by its file. The result is 0 even when that one runs on.
        EXPECT_EQ(quit_running_copies(probe_program(), "io.github.fotoloom.tests.instance-probe", c.grace), 0)
            << c.name;
        // wait(0) has no value while the process lives, so its negation is compared with runs_on.
        EXPECT_EQ(!copy->wait(0).has_value(), c.runs_on) << c.name;
        EXPECT_EQ(read_all(report), c.report) << c.name;
        // Gone before the next case claims the name.
        TerminateProcess(copy->info.hProcess, 99);
        // TerminateProcess only starts the ending; the wait lets it finish before the report is
        // removed and the next copy starts.
        copy->wait(10000);
    }
}

// The empty argument, the spaces and the non-ASCII bytes would be lost or split by an encoding
// that merely joined the arguments with a separator and skipped blanks.
TEST(SingleInstance, HandOverPayloadRoundTrips) {
    const std::vector<std::string> args = {"C:\\Program Files\\Fotoloom\\fotoloom.exe", "",
                                           "--start-minimised", "\xC3\xA9t\xC3\xA9"};
    std::vector<std::string> back;
    std::string cwd;
    ASSERT_TRUE(decode_hand_over(encode_hand_over(args, "C:\\Users\\u"), back, cwd));
    EXPECT_EQ(back, args);
    EXPECT_EQ(cwd, "C:\\Users\\u");
}

}  // namespace
}  // namespace shell::win32
