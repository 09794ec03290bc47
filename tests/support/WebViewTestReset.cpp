// Every test starts with a scripted web-view driver that knows no answers and has seen nothing.

#include "platform/webview/ScriptedWebView.h"
#include "tests/support/TestHooks.h"

namespace {

[[maybe_unused]] const bool g_registered = [] {
    qv::test::addResetHook([] { platform::webview::driver::reset(); });
    return true;
}();

}  // namespace
