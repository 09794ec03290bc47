#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qv::test {

// The shared folder of real stored messages lies outside the repository. The environment
// variable QV_FIXTURES_DIR names it for one run; otherwise the folder configured at build time.
std::filesystem::path sharedFixturesFolder();

// Why the shared fixtures cannot be read (the folder named), or none when they can.
std::optional<std::string> sharedFixturesMissing();

// True when the environment variable CI is "true": there, the folder is always present.
bool runningInCI();

}  // namespace qv::test
