// The windowed suite's main: GTK opens the display the wrapper made (tests/support/with-webkit.sh)
// and the WebKitGTK back end is installed before any test runs.

#include <cstdio>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.h"
#include "platform/webview/gtk/WebKitWebView.h"
#include "tests/support/TestEnvironment.h"

int main(int argc, char** argv) {
    platform::dispatch::becomeMainThread();
    testing::InitGoogleMock(&argc, argv);
    if (!platform::webview::gtk::install()) {
        std::fprintf(stderr, "no display: run this suite through tests/support/with-webkit.sh\n");
        return 1;
    }
    testing::AddGlobalTestEnvironment(new qv::test::TestEnvironment);
    return RUN_ALL_TESTS();
}
