#pragma once
// What the saving child of the crash test writes: a set of cookies that all
// carry the same generation number.

#include <chrono>
#include <string>

#include "shell/cookie.hpp"

namespace fotoloom::cookies::crash_test {

inline constexpr int cookies_per_set = 30;

inline shell::Cookie cookie(int index, long generation) {
    shell::Cookie c;
    c.name = "c" + std::to_string(index);
    c.value = std::to_string(generation) + ":" + std::string(100, 'v');
    c.domain = "fotoloom.com";
    c.path = "/";
    c.expires =
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + std::chrono::hours(24);
    return c;
}

}  // namespace fotoloom::cookies::crash_test
