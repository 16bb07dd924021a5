#pragma once
// The program's start. Each backend library carries the platform's entry
// point (`main`, `wWinMain`) in a small object of its own that only the
// executable links; it gathers what differs per platform into a `Platform`
// and calls `program_main`, which the application defines once for every
// platform.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/backend.hpp"

namespace shell {

struct Platform {
    // The command line in UTF-8, the program's own name first.
    std::vector<std::string> arguments;
    // The desktop backend; called only once the command line is the
    // application's own.
    std::shared_ptr<Backend> (*make_backend)();
    // A command line only this platform's installers use, answered without a
    // desktop: the exit status, or nullopt when the command line is not one.
    // Null where the platform has none.
    std::optional<int> (*installer_command)(std::span<const std::string> arguments,
                                            std::string_view identifier) = nullptr;
};

// Defined by the application, not the shell. Never returns.
[[noreturn]] void program_main(const Platform& platform);

}  // namespace shell
