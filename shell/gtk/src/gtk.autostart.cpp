// Start at login as an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/<product>.desktop.

#include <cerrno>
#include <cstring>
#include <sstream>

#include "gtk.backend.hpp"
#include "shell/os.hpp"

namespace shell::gtk {

namespace {

// The product name alone picks the file, so enabling, disabling and checking act on the same entry
// only while that name stays unchanged.
std::filesystem::path entry_path(const Config& config) {
    return std::filesystem::path(g_get_user_config_dir()) / "autostart" / (config.product_name + ".desktop");
}

// One Exec argument, quoted as desktop entries require when it holds
// anything but plain characters.
std::string exec_argument(const std::string& arg) {
    const std::string reserved = " \t\n\"'\\><~|&;$*?#()`%=";
    // An empty argument is quoted too, as "", since written bare it would vanish from the command
    // line.
    if (!arg.empty() && arg.find_first_of(reserved) == std::string::npos) return arg;
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        // A lone percent sign starts a field code in Exec, so 50% is written as 50%%.
        if (c == '%') out += '%';
        out += c;
    }
    out += '"';
    // The whole entry value is itself unescaped once by the reader.
    std::string escaped;
    // This pass must run last, over the quoted text, so the backslashes added above are doubled as
    // well: $x becomes "\$x" and then "\\$x".
    for (char c : out) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string entry_text(const Config& config, const std::filesystem::path& program,
                       const std::vector<std::string>& args) {
    std::ostringstream exec;
    exec << exec_argument(program.string());
    for (auto& a : args) exec << ' ' << exec_argument(a);
    std::ostringstream text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Version=1.0\n"
         << "Name=" << config.product_name << "\n"
         << "Comment=Starts " << config.product_name << " at login\n"
         << "Exec=" << exec.str()
         << "\n"
         // The installed icon theme's name for the program, as in its menu entry.
         << "Icon=" << config.identifier << "\n"
         << "StartupNotify=false\n"
         << "Terminal=false\n"
         << "X-GNOME-Autostart-enabled=true\n";
    return text.str();
}

}  // namespace

Result<void> GtkBackend::autostart_enable(const std::vector<std::string>& args) {
    const auto path = entry_path(config_);
    std::error_code err;
    std::filesystem::create_directories(path.parent_path(), err);
    if (err) return error("mkdir: " + err.message());
    return os::replace_whole(path, entry_text(config_, executable_path(), args));
}

Result<void> GtkBackend::autostart_disable() {
    std::error_code err;
    // Removing an entry that does not exist sets no error, so disabling twice succeeds.
    std::filesystem::remove(entry_path(config_), err);
    if (err) return error("remove: " + err.message());
    return success();
}

bool GtkBackend::autostart_enabled() {
    std::error_code err;
    // The error code overload keeps this from throwing: a missing or unreadable entry counts as
    // disabled.
    return std::filesystem::is_regular_file(entry_path(config_), err);
}

}  // namespace shell::gtk
