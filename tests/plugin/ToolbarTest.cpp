#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/MailClient.h"
#include "host/MessageViewer.h"
#include "host/Toolbar.h"
#include "platform/store/CredentialStore.h"
#include "service/ServiceTesting.h"
#include "service/VZQDataManager.h"
#include "tests/plugin/PluginTest.h"
#include "tests/support/Emulator.h"

namespace rt = platform::runtime;
using platform::Value;

namespace {

constexpr const char* kWhoAmI = "/api/v4/users/who_am_i";
constexpr const char* kMatterIds = "/api/v4/matters/ids";
constexpr const char* kInsert = "insertItemWithItemIdentifier:atIndex:";

class ToolbarTest : public qv::test::PluginTest {
  protected:
    // A mail client with the bundle loaded from disk, as at the client's start.
    std::unique_ptr<host::MailClient> start(host::MailClientOptions options = {}) {
        auto client = std::make_unique<host::MailClient>(std::move(options));
        std::string error;
        EXPECT_TRUE(client->loadBundle(QV_BUNDLE_DIR, &error)) << error;
        client->journal().clear();
        emulator.clearRequests();
        return client;
    }

    static std::vector<std::int64_t> insertIndexes(host::Journal& journal) {
        std::vector<std::int64_t> out;
        for (const auto& call : journal.calls(kInsert)) {
            std::int64_t index = -1;
            EXPECT_EQ(call.args.at(0), Value("VZQToolbarItem"));
            call.args.at(1).integerValue(index);
            out.push_back(index);
        }
        return out;
    }
};

TEST_F(ToolbarTest, TheItemGoesTwoPlacesBeforeTheEndOrAtTheEndOfAShortToolbar) {
    struct Case {
        std::vector<std::string> saved;
        std::int64_t index;
    } cases[] = {
        {host::MessageViewer::defaultConfiguration(), 3},  // five items
        {{"CheckMail", "Search"}, 0},
        {{"CheckMail"}, 1},
        {{}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.saved.size());
        rt::resetForTesting();
        quorvane::testing::resetServiceForTesting();
        host::MailClientOptions options;
        options.savedToolbar = c.saved;
        auto client = start(options);
        rt::ObjectRef viewer = client->openViewer();
        EXPECT_EQ(insertIndexes(client->journal()), std::vector<std::int64_t>{c.index});
        // Validated after the insertion.
        auto selectors = client->journal().selectors();
        auto insert = std::find(selectors.begin(), selectors.end(), kInsert);
        ASSERT_NE(insert, selectors.end());
        EXPECT_EQ(std::count(insert, selectors.end(), "validateVisibleItems"), 1);
    }
}

TEST_F(ToolbarTest, OnlyTheFirstToolbarSetUpOfTheProcessChecksTheToken) {
    for (bool valid : {true, false}) {
        SCOPED_TRACE(valid ? "valid token" : "invalid token");
        rt::resetForTesting();
        quorvane::testing::resetServiceForTesting();
        platform::CredentialStore::setSharedForTesting(
            std::make_shared<platform::MemoryCredentialStore>());
        auto pair = storeTokenPair();
        auto client = start();
        if (!valid) {
            // Refused, and so is its refresh: the first check fails.
            emulator.revokeAccessToken(pair.accessToken);
            emulator.revokeRefreshToken(pair.refreshToken);
        }
        client->openViewer();
        EXPECT_EQ(emulator.count("GET", kWhoAmI), 1u);
        // The identifiers are fetched once, for a valid token only.
        EXPECT_EQ(emulator.count("GET", kMatterIds), valid ? 1u : 0u);
        EXPECT_EQ(VZQDataManager::sharedManager().isTokenValid(), valid);
        emulator.clearRequests();
        client->openViewer();
        client->openViewer();
        EXPECT_EQ(emulator.count("GET", kWhoAmI), 0u);
        EXPECT_EQ(emulator.count("GET", kMatterIds), 0u);
    }
}

}  // namespace
