/*
 * Finds the shared fixture folder and says whether its stored-messages folder can be read, so that
 * tests can skip or fail when it is absent; an environment override takes precedence over the path
 * set at build time.
 */
#include "tests/support/FixturesFolder.h"

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace qv::test {

namespace fs = std::filesystem;

fs::path sharedFixturesFolder() {
    // An empty value counts as unset.
    if (const char* chosen = std::getenv("QV_FIXTURES_DIR"); chosen && *chosen)
        return chosen;
    return QV_FIXTURES_DIR;
}

std::optional<std::string> sharedFixturesMissing() {
    const fs::path folder = sharedFixturesFolder();
    std::error_code ec;
    // The error-code overload does not throw, so an unreadable folder also counts as absent.
    if (fs::is_directory(folder / "stored-messages", ec))
        return std::nullopt;
    return "shared fixture folder " + (folder / "stored-messages").string() +
           " is absent; set QV_FIXTURES_DIR to the folder holding stored-messages/";
}

bool runningInCI() {
    const char* ci = std::getenv("CI");
    return ci && std::string_view(ci) == "true";
}

}  // namespace qv::test
