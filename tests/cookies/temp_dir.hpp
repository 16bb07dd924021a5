#pragma once
// The cookie suites' name for the shared temporary folder.

#include "temp_directory.hpp"

namespace fotoloom::cookies::testing {

using TempDir = test_support::TempDir;

}  // namespace fotoloom::cookies::testing
