/*
 * Marks the calling thread as main before anything else, installs the temporary-home environment,
 * then runs every test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.h"
#include "tests/support/TestEnvironment.h"

int main(int argc, char** argv) {
    platform::dispatch::becomeMainThread();
    testing::InitGoogleMock(&argc, argv);
    testing::AddGlobalTestEnvironment(new qv::test::TestEnvironment);
    return RUN_ALL_TESTS();
}
