#pragma once
// RFC 3339 date and time ("2026-01-31T12:00:00Z", "2026-01-31t13:00:00.5+01:00").

#include <chrono>
#include <cstdint>
#include <string_view>

#include "shell/result.hpp"

namespace tray_base::updater {

struct Timestamp {
    std::chrono::sys_seconds utc;   // the instant, whole seconds
    std::uint32_t nanoseconds = 0;  // fraction of the second
    int offset_minutes = 0;         // the written offset from UTC
};

// Parses one RFC 3339 date-time; the error names the part that is wrong.
// A leap second (:60) is accepted only at 23:59:60 UTC, once the offset is
// applied, and counts as the first second of the next minute.
shell::Result<Timestamp> parse_rfc3339(std::string_view text);

}  // namespace tray_base::updater
