#pragma once
// A test of a fault that is known and not fixed yet: it runs, its failures
// mark it skipped with "known fault: ..." (so that `grep "known fault"`
// finds every one), and once it passes it fails, asking for the marker to
// go.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace shell::win32::test {

inline void known_fault(const std::string& fault, const std::function<void()>& body) {
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter intercept(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        body();
    }
    std::string shown;
    for (int i = 0; i < results.size(); ++i)
        if (results.GetTestPartResult(i).failed())
            shown += std::string("\n") + results.GetTestPartResult(i).message();
    if (shown.empty()) {
        ADD_FAILURE() << "the known fault no longer shows; drop its marker: " << fault;
        return;
    }
    GTEST_SKIP() << "known fault: " << fault << shown;
}

}  // namespace shell::win32::test
