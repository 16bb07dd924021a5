#pragma once
// The application's configuration record, fixed at build time from the build
// settings. Nothing at run time changes it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "shell/config.hpp"
#include "shell/result.hpp"

namespace fotoloom {

inline constexpr std::string_view product_name = "Fotoloom";
// The configuration record is built on a thread with a stack this large.
inline constexpr std::size_t config_thread_stack = 8u * 1024u * 1024u;

// The whole record: identity, the declared window, security, the updater
// settings, the embedded page and the default icon.
shell::Config make_config();

// Builds the record on the thread "config" with an 8 MiB stack and waits for
// it. The error is the fatal message of the start.
shell::Result<shell::Config> build_config_on_thread();

}  // namespace fotoloom
