// Every test starts with the request builder's headers computed from its own settings.

#include "platform/net/Net.h"
#include "tests/support/TestHooks.h"

namespace {

[[maybe_unused]] const bool g_registered = [] {
    qv::test::addResetHook([] { platform::net::HttpClient::resetHeadersForTesting(); });
    return true;
}();

}  // namespace
