// Creating the main window.

#include "fotoloom/main_window.hpp"

#include <system_error>

#include "fotoloom/build_settings.hpp"
#include "fotoloom/downloads.hpp"
#include "fotoloom/navigation.hpp"

namespace fotoloom {

namespace fs = std::filesystem;

// The text must stay exactly the browser's. It is written as two joined
// literals, where a space lost or doubled at the join still compiles and
// reads right; its length stops such a build on every platform, before any
// test runs.
static_assert(user_agent.size() == 111);

namespace {

// The home address is a build setting; it must be an absolute web address.
bool absolute_web_address(std::string_view url) {
    for (std::string_view prefix : {"https://", "http://"}) {
        if (url.starts_with(prefix) && url.size() > prefix.size() && url[prefix.size()] != '/') return true;
    }
    return false;
}

}  // namespace

// Never the working folder in its place: that is the install folder or the
// system's, and a profile there is shared, read-only or lost.
shell::Result<fs::path> webview_data_dir(const shell::App& app) {
    auto dir = app.web_profile_dir();
    if (!dir) return shell::error("web view data folder: " + dir.error());
    return *dir;
}

shell::WindowOptions main_window_options(const shell::App& app, fs::path data_dir) {
    shell::WindowOptions o;
    o.label = main_window_label;
    o.url = build::home_url;
    o.title = main_window_title;
    o.width = main_window_width;
    o.height = main_window_height;
    o.resizable = true;
    o.visible = false;
    o.data_dir = std::move(data_dir);
    o.user_agent = std::string(user_agent);
    o.on_download = download_handler(app);
    o.on_new_window = [app](const std::string& url) { return handle_new_window(app, url); };
    o.hold_first_load = first_load_hold;
    return o;
}

shell::Result<shell::Window> create_main_window(const shell::App& app) {
    auto data_dir = webview_data_dir(app);
    if (!data_dir) return data_dir.err();
    std::error_code ec;
    fs::create_directories(*data_dir, ec);  // not reported: the web view copes or keeps nothing
    if (!absolute_web_address(build::home_url))
        return shell::error("invalid home address: " + std::string(build::home_url));
    return app.create_window(main_window_options(app, *data_dir));
}

}  // namespace fotoloom
