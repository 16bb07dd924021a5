#pragma once
// Serves a worker command line in a suite's executable (one definition per
// suite, chosen by fotoloom_test's WORKERS); nullopt for the suite's own
// command line.

#include <optional>

std::optional<int> serve_test_workers(int argc, char** argv);
