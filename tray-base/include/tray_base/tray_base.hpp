#pragma once
// The tray base: turns a single-window shell application into a resident
// tray application. The application configures it with one record
// (TrayBaseConfig) and then uses the operations below:
//
//   configure_builder      while the shell application is built
//   init_tray_base         first in the setup step
//   create_tray            after the main window exists
//   apply_window_settings  after create_tray
//   set_before_quit_hook   the application's last action before quitting
//   handle_window_event    installed by the application on the builder
//
// and show_main_window / hide_main_window from any thread.

#include "tray_base/builder.hpp"
#include "tray_base/config.hpp"
#include "tray_base/quit.hpp"
#include "tray_base/settings.hpp"
#include "tray_base/state.hpp"
#include "tray_base/tray.hpp"
#include "tray_base/window.hpp"
