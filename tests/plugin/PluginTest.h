#pragma once

#include <string>

#include "platform/store/CredentialStore.h"
#include "service/ServiceTesting.h"
#include "tests/host/HostTest.h"
#include "tests/support/Emulator.h"

namespace qv::test {

// A fresh runtime and fresh service singletons for every test of the bundle, with region 0
// served by the emulator.
class PluginTest : public HostTest {
  protected:
    void SetUp() override {
        HostTest::SetUp();
        quorvane::testing::resetServiceForTesting();
        emulator.serveRegion(0);
    }
    void TearDown() override {
        emulator.releaseStalls();
        HostTest::TearDown();
        quorvane::testing::resetServiceForTesting();
    }

    // A pair that the emulator accepts, written to the credential store.
    Emulator::TokenPair storeTokenPair() {
        auto pair = emulator.issueTokens();
        auto& store = platform::CredentialStore::shared();
        EXPECT_TRUE(store.write("ClioToken", pair.accessToken));
        EXPECT_TRUE(store.write("RefreshClioToken", pair.refreshToken));
        return pair;
    }

    Emulator emulator;
};

}  // namespace qv::test
