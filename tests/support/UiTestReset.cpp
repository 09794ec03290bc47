// Every test starts with no recorded alerts, a driver that presses the first button of an alert
// itself (windows get no such help) and no recorded assertion failures.

#include "platform/dispatch/Assert.h"
#include "platform/ui/Alert.h"
#include "tests/support/TestHooks.h"

namespace {

[[maybe_unused]] const bool g_registered = [] {
    qv::test::addResetHook([] {
        platform::ui::driver::clearShownAlerts();
        platform::ui::driver::setAutoPress(true);
        platform::clearAssertionFailuresForTesting();
    });
    return true;
}();

}  // namespace
