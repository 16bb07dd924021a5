#pragma once
// The private folder of a fuzz target that needs files.

#include <filesystem>
#include <string_view>

namespace test_support {

// "fotoloom-fuzz-<name>-<pid>" on a memory file system when there is one
// (the targets write and flush on every input), made empty by the first call
// and removed when the fuzzer exits at the end of its time or runs; a crash
// aborts and leaves it behind. One per process: later calls return the
// first call's folder.
std::filesystem::path fuzz_sandbox(std::string_view name);

}  // namespace test_support
