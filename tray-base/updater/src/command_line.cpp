// Windows installer command lines.
#include "tray_base/updater/command_line.hpp"

#include "shell/os.hpp"

namespace tray_base::updater {

namespace {

// In C++20, u8string() yields char8_t, which std::string does not take directly, so the UTF-8
// bytes are copied over one by one.
std::string path_text(const std::filesystem::path& p) {
    auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

// msiexec reads a property value between quotes, a quote inside written twice.
std::string msi_property(std::string_view name, std::string_view value) {
    std::string out(name);
    out += "=\"";
    // The value a "b" under the name N comes out as N="a ""b""".
    for (char c : value) out += (c == '"') ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// Each argument is quoted on its own, so the elements added here are ready to be joined with
// spaces and must not be quoted again.
void append_quoted(std::vector<std::string>& out, const std::vector<std::string>& args) {
    for (auto& a : args) out.push_back(quote_windows_arg(a));
}

}  // namespace

std::string quote_windows_arg(std::string_view arg) {
    // Plain arguments pass unchanged, backslashes included. An empty one goes on to become "",
    // since it would otherwise vanish from the command line.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a quote: there each is doubled and
        // the quote escaped.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        // For x\"y one backslash is pending at the quote, so three are written before it: x\\\"y.
        out += c;
        backslashes = 0;
    }
    // Before the closing quote they are doubled too.
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

std::string join_windows_args(const std::vector<std::string>& args) {
    std::string out;
    for (auto& a : args) {
        // A quoted argument is at least two characters long, so out is empty only before the first
        // one, even when that argument is empty.
        if (!out.empty()) out += ' ';
        out += quote_windows_arg(a);
    }
    return out;
}

std::vector<std::string> nsis_arguments(const std::string& install_mode,
                                        const std::vector<std::string>& app_args,
                                        const std::vector<std::string>& installer_args) {
    std::vector<std::string> out;
    if (install_mode == "quiet") {
        out = {"/S", "/R"};
    } else if (install_mode != "basicUi") {
        out = {"/P", "/R"};  // "passive", the default
    }
    // In basicUi mode out is still empty here, so the list begins with /UPDATE.
    out.push_back("/UPDATE");
    out.push_back("/ARGS");
    append_quoted(out, app_args);
    append_quoted(out, installer_args);
    return out;
}

std::vector<std::string> msi_arguments(const std::filesystem::path& package, const std::string& install_mode,
                                       const std::vector<std::string>& installer_args,
                                       const std::vector<std::string>& app_args) {
    std::vector<std::string> out = {"/i", quote_windows_arg(path_text(package))};
    if (install_mode == "quiet") {
        out.push_back("/quiet");
    } else if (install_mode == "basicUi") {
        out.push_back("/qb+");
    } else {
        out.push_back("/passive");
    }
    out.push_back("/promptrestart");
    append_quoted(out, installer_args);
    out.push_back("AUTOLAUNCHAPP=True");
    // Two layers of quoting: the argument a b is first joined as "a b", then its quotes are
    // doubled, giving LAUNCHAPPARGS="""a b""". Running quote_windows_arg over the result would
    // escape with backslashes instead.
    out.push_back(msi_property("LAUNCHAPPARGS", join_windows_args(app_args)));
    return out;
}

std::filesystem::path msiexec_path(const std::optional<std::string>& system_root) {
    if (!system_root) return "msiexec.exe";
    return shell::os::path_from_utf8(*system_root) / "System32" / "msiexec.exe";
}

}  // namespace tray_base::updater
