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

#include "tray_base/before_quit.hpp"
#include "tray_base/builder.hpp"
#include "tray_base/close_hint.hpp"
#include "tray_base/config.hpp"
#include "tray_base/main_window.hpp"
#include "tray_base/menu.hpp"
#include "tray_base/menu_events.hpp"
#include "tray_base/quit.hpp"
#include "tray_base/reveal.hpp"
#include "tray_base/settings.hpp"
#include "tray_base/setup.hpp"
#include "tray_base/single_instance.hpp"
#include "tray_base/start_at_login.hpp"
#include "tray_base/state.hpp"
#include "tray_base/tray_icon.hpp"
#include "tray_base/window_events.hpp"
#include "tray_base/window_opacity.hpp"
