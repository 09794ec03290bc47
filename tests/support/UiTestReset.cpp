// Every test starts with no recorded alerts and a driver that presses the first button itself.

#include "platform/ui/Alert.h"
#include "tests/support/TestHooks.h"

namespace {

[[maybe_unused]] const bool g_registered = [] {
    qv::test::addResetHook([] {
        platform::ui::driver::clearShownAlerts();
        platform::ui::driver::setAutoPress(true);
    });
    return true;
}();

}  // namespace
