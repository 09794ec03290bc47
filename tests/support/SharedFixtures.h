#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace qv::test {

// The shared folder of real stored messages lies outside the repository. The environment
// variable QV_FIXTURES_DIR names it for one run; otherwise the folder configured at build time.
std::filesystem::path sharedFixturesFolder();

// Why the shared fixtures cannot be read (the folder named), or none when they can.
std::optional<std::string> sharedFixturesMissing();

// True when the environment variable CI is "true": there, the folder is always present.
bool runningInCI();

}  // namespace qv::test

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
