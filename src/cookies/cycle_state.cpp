#include "fotoloom/cookies/cycle_state.hpp"

#include <cstdio>

namespace fotoloom::cookies {

CycleState& process_cycle_state() {
    static CycleState state;
    return state;
}

void report(std::string_view line) {
    // stderr is unbuffered: one call keeps the line whole among other threads' lines.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace fotoloom::cookies
