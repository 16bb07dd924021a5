#pragma once
// A suite with two minisign keys, made once for the suite (each is a run of
// the minisign tool): the release key and another one.

#include <gtest/gtest.h>

#include "updater_fixtures.hpp"

namespace updater_test {

class KeyedSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        key_ = new MinisignKey();
        other_key_ = new MinisignKey();
    }
    static void TearDownTestSuite() {
        delete key_;
        delete other_key_;
        key_ = other_key_ = nullptr;
    }

    static inline MinisignKey* key_ = nullptr;
    static inline MinisignKey* other_key_ = nullptr;
};

}  // namespace updater_test
