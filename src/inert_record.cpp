// What the configuration record declares and nothing at run time uses,
// inert by design; fotoloom/inert_record.hpp says why each part stays.

#include "fotoloom/inert_record.hpp"

#include <initializer_list>
#include <string>
#include <string_view>

#include "fotoloom/main_window.hpp"

namespace fotoloom {

namespace {

void add(std::vector<std::string>& out, std::string_view facility,
         std::initializer_list<std::string_view> names) {
    for (auto name : names) out.push_back(std::string(facility) + ":" + std::string(name));
}

// What the declared window would show.
constexpr std::string_view index_html = R"(<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Fotoloom</title></head>
<body><p>Fotoloom is starting&hellip;</p></body>
</html>
)";

}  // namespace

shell::DeclaredWindow declared_window() {
    return {.label = std::string(main_window_label),
            .url = "index.html",
            .title = std::string(main_window_title),
            .width = main_window_width,
            .height = main_window_height,
            .create_at_start = false};
}

shell::Asset declared_page() {
    return {.path = "/index.html", .mime = "text/html", .bytes = std::string(index_html)};
}

shell::Security security() {
    shell::PermissionSet main_set{.identifier = "default",
                                  .window_labels = {std::string(main_window_label)},
                                  .commands = main_window_commands(),
                                  .local_only = true};
    return {.content_security_policy = {}, .permissions = {std::move(main_set)}};
}

// No updater command is granted: updates run from the tray only.
std::vector<std::string> main_window_commands() {
    std::vector<std::string> out;
    // Read-only window queries, and four window actions.
    add(out, "window",
        {"get-all-windows",
         "scale-factor",
         "inner-position",
         "outer-position",
         "inner-size",
         "outer-size",
         "is-fullscreen",
         "is-minimized",
         "is-maximized",
         "is-focused",
         "is-decorated",
         "is-resizable",
         "is-maximizable",
         "is-minimizable",
         "is-closable",
         "is-visible",
         "is-enabled",
         "is-always-on-top",
         "title",
         "theme",
         "current-monitor",
         "primary-monitor",
         "monitor-from-point",
         "available-monitors",
         "cursor-position",
         "is-visible-on-all-workspaces",
         "is-skip-taskbar",
         "is-bottom-most",
         "size-constraints",
         "close",
         "hide",
         "show",
         "set-focus"});
    // Read-only web view queries.
    add(out, "webview",
        {"get-all-webviews", "webview-position", "webview-size", "webview-url", "is-webview-visible"});
    add(out, "menu",
        {"new",
         "append",
         "prepend",
         "insert",
         "remove",
         "remove-at",
         "items",
         "get",
         "popup",
         "create-default",
         "set-as-app-menu",
         "set-as-window-menu",
         "text",
         "set-text",
         "is-enabled",
         "set-enabled",
         "set-accelerator",
         "is-checked",
         "set-checked",
         "set-icon",
         "set-as-help-menu",
         "set-as-windows-menu",
         "is-submenu"});
    add(out, "tray",
        {"new", "get-by-id", "remove-by-id", "set-icon", "set-menu", "set-tooltip", "set-title",
         "set-visible", "set-temp-dir-path", "set-icon-as-template", "set-show-menu-on-left-click"});
    add(out, "event", {"listen", "unlisten", "emit", "emit-to"});
    add(out, "path",
        {"resolve-directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
         "is-absolute"});
    add(out, "image", {"new", "from-bytes", "from-path", "rgba", "size", "from-rgba"});
    add(out, "resources", {"close"});
    add(out, "autostart", {"enable", "disable", "is-enabled"});
    add(out, "notification",
        {"notify", "request-permission", "is-permission-granted", "register-action-types",
         "register-listener", "cancel", "get-pending", "get-active", "remove-active", "check-permissions",
         "show", "batch", "list-channels", "create-channel", "delete-channel", "permission-state"});
    add(out, "opener", {"open-url", "open-path", "reveal-item-in-dir"});
    return out;
}

}  // namespace fotoloom
