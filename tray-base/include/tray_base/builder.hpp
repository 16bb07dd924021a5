#pragma once
// The tray base's contribution to the shell application builder.

#include "shell/app.hpp"

namespace tray_base {

// Adds the opener (link interception on), single-instance, start-at-login
// and updater plugins, and the page-load hook, in that order. The end of the
// desktop session ends the application as Quit does (request_quit), with
// the same bounded wait for the before-quit hook.
shell::Builder& configure_builder(shell::Builder& builder);

}  // namespace tray_base
