// Which package installed the running program, from what the installers
// write in the registry, in the real registry (under Wine or Windows).
#include "shell/installation.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

#include "temp_directory.hpp"

namespace {

struct Record {
    HKEY root;
    std::wstring location;  // empty: not written
    std::wstring kind;      // empty: not written
};

class RecordedInstallation : public ::testing::Test {
protected:
    const std::string identifier = "test.fotoloom.installation." + std::to_string(GetCurrentProcessId());
    test_support::TempDir folder{"fotoloom-installation"};
    test_support::TempDir elsewhere{"fotoloom-elsewhere"};

    std::wstring key() const { return L"Software\\" + std::wstring(identifier.begin(), identifier.end()); }

    void write(const Record& r) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(r.root, key().c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr,
                                  &k, nullptr),
                  ERROR_SUCCESS);
        auto set = [k](const wchar_t* name, const std::wstring& text) {
            if (text.empty()) return;
            RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           DWORD((text.size() + 1) * sizeof(wchar_t)));
        };
        set(L"InstallLocation", r.location);
        set(L"InstalledBy", r.kind);
        RegCloseKey(k);
    }

    void TearDown() override {
        for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
            RegDeleteKeyExW(root, key().c_str(), KEY_WOW64_64KEY, 0);
    }
};

TEST_F(RecordedInstallation, NamesThePackageThatInstalledIntoTheProgramsFolder) {
    const std::wstring here = folder.path().wstring();
    const std::wstring here_spelled_otherwise = here + L"\\";
    const std::wstring other = elsewhere.path().wstring();
    struct Case {
        const char* what;
        std::vector<Record> records;
        std::optional<shell::Installation> expected;
    };
    const Case cases[] = {
        {"nothing recorded", {}, std::nullopt},
        {"the user's NSIS installation",
         {{HKEY_CURRENT_USER, here, L"nsis"}},
         shell::Installation{"nsis", false}},
        {"the folder written with a closing separator",
         {{HKEY_CURRENT_USER, here_spelled_otherwise, L"msi"}},
         shell::Installation{"msi", false}},
        {"an installation for all users",
         {{HKEY_LOCAL_MACHINE, here, L"msi"}},
         shell::Installation{"msi", true}},
        {"the machine's record wins over the user's",
         {{HKEY_CURRENT_USER, here, L"nsis"}, {HKEY_LOCAL_MACHINE, here, L"msi"}},
         shell::Installation{"msi", true}},
        {"a record of another folder: a copy run from elsewhere",
         {{HKEY_CURRENT_USER, other, L"nsis"}},
         std::nullopt},
        {"the machine's copy elsewhere, the user's here",
         {{HKEY_LOCAL_MACHINE, other, L"msi"}, {HKEY_CURRENT_USER, here, L"nsis"}},
         shell::Installation{"nsis", false}},
        {"a folder without a kind (an older package)", {{HKEY_CURRENT_USER, here, L""}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        for (const auto& r : c.records) write(r);
        auto got = shell::recorded_installation(identifier, folder.path());
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got) continue;
        EXPECT_EQ(got->kind, c.expected->kind);
        EXPECT_EQ(got->per_machine, c.expected->per_machine);
    }
}

}  // namespace
