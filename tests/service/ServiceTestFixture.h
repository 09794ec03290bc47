#pragma once

#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.h"
#include "platform/store/CredentialStore.h"
#include "service/ServiceTesting.h"
#include "service/VZQApiManager.h"
#include "service/VZQDataManager.h"
#include "tests/support/Emulator.h"
#include "tests/support/TestEnvironment.h"

namespace qv::test {

// A fresh service layer talking to an emulator that serves region 0 (North America).
class ServiceTest : public QvTest {
  protected:
    void SetUp() override {
        QvTest::SetUp();
        quorvane::testing::resetServiceForTesting();
        emulator.serveRegion(0);
    }

    void TearDown() override {
        emulator.releaseStalls();
        QvTest::TearDown();
        quorvane::testing::resetServiceForTesting();
    }

    static VZQApiClioManager& client() { return VZQApiClioManager::sharedInstance(); }
    static VZQDataManager& data() { return VZQDataManager::sharedManager(); }
    static platform::CredentialStore& store() { return platform::CredentialStore::shared(); }

    // Holds a valid token pair of the emulator in memory.
    Emulator::TokenPair signIn() {
        auto pair = emulator.issueTokens();
        data().setClioToken(pair.accessToken);
        data().setRefreshClioToken(pair.refreshToken);
        return pair;
    }

    // Runs what is queued to the main queue so far (the matter table's writes go there).
    void drainMainQueue() {
        bool done = false;
        platform::dispatch::mainQueue().async([&] { done = true; });
        ASSERT_TRUE(platform::dispatch::runUntil([&] { return done; }, 10));
    }

    // Runs `work` on a worker thread while the main thread serves its queue, as a filing does.
    template <class T>
    T onWorker(std::function<T()> work) {
        std::optional<T> result;
        std::atomic<bool> done{false};
        platform::dispatch::globalQueue(platform::dispatch::Priority::High).async([&] {
            result = work();
            done = true;
        });
        EXPECT_TRUE(platform::dispatch::runUntil([&] { return done.load(); }, 60));
        return std::move(*result);
    }

    Emulator emulator;
};

}  // namespace qv::test
