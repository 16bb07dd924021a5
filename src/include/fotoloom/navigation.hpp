#pragma once
// Where the main web view goes besides where its pages take it: the home
// action from the tray, and requests for new windows, which open in the
// user's default handler instead.

#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace fotoloom {

// New-window requests for blank pages ("about:blank", "about:blank#blocked")
// open nothing.
inline constexpr std::string_view blank_page_prefix = "about:blank";

// Navigates the main web view to the home address; nothing when there is no
// main window. Any thread.
void navigate_home(const shell::App& app);

// The "tray:action" listener: the payload is the chosen item's id as a JSON
// string; "refresh" goes home, every other id is ignored.
void handle_tray_action(const shell::App& app, const std::string& payload);

// Whether an address may be handed to the system's default handler: only
// http, https, mailto and tel addresses leave the application.
bool opens_in_default_handler(std::string_view url);

// The main web view's new-window handler (the shell never opens a new
// window): an address with a permitted scheme goes to the default handler,
// anything else opens nothing. Main thread.
void handle_new_window(const shell::App& app, const std::string& url);

}  // namespace fotoloom
