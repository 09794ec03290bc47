#include "tests/support/TestEnvironment.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/store/CredentialStore.h"
#include "platform/store/Settings.h"
#include "platform/store/UserDefaults.h"
#include "tests/support/TestHooks.h"

namespace qv::test {

namespace fs = std::filesystem;

namespace {
fs::path g_root;
int g_counter = 0;
}  // namespace

void TestEnvironment::SetUp() {
    std::string tmpl = (fs::temp_directory_path() / "quorvane-test-XXXXXX").string();
    char* made = mkdtemp(tmpl.data());
    ASSERT_NE(made, nullptr);
    g_root = made;
    // No settings file of the developer's may leak into a test.
    setenv("QUORVANE_SETTINGS", (g_root / "settings.conf").c_str(), 1);
}

void TestEnvironment::TearDown() {
    std::error_code ec;
    if (!std::getenv("QUORVANE_KEEP_TEST_HOME"))
        fs::remove_all(g_root, ec);
}

const fs::path& TestEnvironment::root() {
    return g_root;
}

void QvTest::SetUp() {
    home_ = g_root / ("home-" + std::to_string(++g_counter));
    fs::create_directories(home_ / "Library" / "Mail");
    setenv("HOME", home_.c_str(), 1);
    // Files of ours under the data home (the matter table) land in this test's home too.
    unsetenv("XDG_DATA_HOME");
    platform::settings::clearOverridesForTesting();
    platform::settings::overrideForTesting("home", home_.string());
    platform::clock::setScale(1.0);
    platform::clock::setScaleRule({});
    platform::clock::setObserver({});
    platform::dispatch::resetForTesting();
    platform::CredentialStore::setSharedForTesting(
        std::make_shared<platform::MemoryCredentialStore>());
    platform::UserDefaults::standard().resetForTesting(home_ / "Library" / "Preferences" /
                                                       "defaults.plist");
    runResetHooks();
}

void QvTest::TearDown() {
    // The work a test started on the global queues ends here, the main thread served meanwhile
    // (request completions come on it), before the test's singletons and queues are dropped.
    if (!platform::dispatch::runUntil(platform::dispatch::globalQueuesIdle))
        ADD_FAILURE() << "work started by the test still runs on a global queue at its end";
    platform::dispatch::resetForTesting();
    platform::clock::setObserver({});
    platform::clock::setScaleRule({});
    platform::clock::setScale(1.0);
    platform::settings::clearOverridesForTesting();
}

void shortenRetryPauses(double scale) {
    platform::clock::setScaleRule([scale](double seconds) { return seconds == 15 ? scale : 1.0; });
}

}  // namespace qv::test
