#pragma once

#include <gtest/gtest.h>

#include "tests/support/FixturesFolder.h"

// Skips the current test when the shared fixtures are absent, with a message naming the folder;
// in CI their absence is a failure.
#define QV_REQUIRE_SHARED_FIXTURES()                                       \
    do {                                                                   \
        if (const auto qv_missing = ::qv::test::sharedFixturesMissing()) { \
            if (::qv::test::runningInCI())                                 \
                GTEST_FAIL() << *qv_missing << " (CI=true)";               \
            else                                                           \
                GTEST_SKIP() << *qv_missing;                               \
        }                                                                  \
    } while (0)
