// An access token that the service refuses while the plug-in runs (it expired): every request
// path renews it once through the data manager and sends the request again; requests refused
// together wait for one refresh; a refresh that the service refuses ends the sign-in, one that
// fails otherwise leaves it for the next try.

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Notifications.h"
#include "tests/service/ServiceTestFixture.h"
#include "tests/support/emulator/ContactsModule.h"
#include "tests/support/emulator/FoldersModule.h"

namespace {

using nlohmann::json;
using qv::test::Fault;

constexpr const char* kToken = "/oauth/token";
constexpr std::int64_t kMatter = 7001;
constexpr double kLifetime = 3600;

class TokenRenewalTest : public qv::test::ServiceTest {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        emulator.setAccessTokenLifetime(kLifetime);
        pair = signIn();
        qv::test::contacts::add(emulator, "Ann Client", {"ann@client.example"});
        qv::test::folders::add(emulator, kMatter, "Email Attachment");
        expiredNotices = 0;
        observer =
            platform::notifications::addObserver(VZQDataManager::kSignInExpiredNotification,
                                                 [this](const std::string&) { ++expiredNotices; });
    }
    void TearDown() override {
        platform::notifications::removeObserver(observer);
        ServiceTest::TearDown();
    }

    // The refresh-token grants the emulator was sent.
    std::size_t refreshes() {
        std::size_t n = 0;
        for (const auto& r : emulator.requests("POST", kToken))
            n += r.param("grant_type") == std::optional<std::string>("refresh_token") ? 1 : 0;
        return n;
    }

    std::optional<std::string> bearerOf(const qv::test::RecordedRequest& request) {
        return qv::test::Emulator::bearerToken(request);
    }

    // Each request path with a request that carries the token, and whether it was answered.
    struct PathCase {
        const char* name;
        const char* method;
        const char* path;
        std::function<bool(TokenRenewalTest&)> call;
    };
    static std::vector<PathCase> paths() {
        return {
            {"synchronous", "GET", "/api/v4/contacts",
             [](TokenRenewalTest& t) {
                 return t
                     .onWorker<std::optional<std::string>>(
                         [] { return client().contactIDForEmail("ann@client.example"); })
                     .has_value();
             }},
            {"asynchronous", "GET", "/api/v4/matters",
             [](TokenRenewalTest&) {
                 std::atomic<bool> answered{false};
                 std::optional<VZQApiManager::MatterPage> page;
                 client().VZQApiManager::downloadMattersWithSearchString(
                     "", false, [&](VZQApiManager::MatterPage p) {
                         page = std::move(p);
                         answered = true;
                     });
                 EXPECT_TRUE(platform::dispatch::runUntil([&] { return answered.load(); }, 20));
                 return page && page->matters && !page->matters->empty();
             }},
            {"HTTP client", "GET", "/api/v4/folders",
             [](TokenRenewalTest& t) {
                 return t
                     .onWorker<std::optional<json>>([] { return client().getFolderId(kMatter); })
                     .has_value();
             }},
        };
    }

    qv::test::Emulator::TokenPair pair;
    std::atomic<int> expiredNotices{0};
    int observer = 0;
};

TEST_F(TokenRenewalTest, EachRequestPathRenewsAnExpiredTokenOnceAndSendsAgain) {
    for (const PathCase& c : paths()) {
        SCOPED_TRACE(c.name);
        const std::string before = data().clioToken().value_or("");
        emulator.passTokenTime(kLifetime + 1);
        emulator.clearRequests();
        EXPECT_TRUE(c.call(*this));
        EXPECT_EQ(refreshes(), 1u);
        auto sent = emulator.requests(c.method, c.path);
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(bearerOf(sent[0]), before);
        EXPECT_EQ(bearerOf(sent[1]), data().clioToken());
        EXPECT_NE(data().clioToken(), before);
        EXPECT_EQ(data().refreshClioToken(), pair.refreshToken);
        EXPECT_FALSE(data().signInHasExpired());
    }
    EXPECT_EQ(expiredNotices.load(), 0);
}

TEST_F(TokenRenewalTest, RequestsRefusedTogetherWaitForOneRefresh) {
    constexpr int kRequests = 4;
    emulator.passTokenTime(kLifetime + 1);
    // The refresh is held until every request has been refused.
    emulator.holdAnswers("POST", kToken);
    std::atomic<int> found{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < kRequests; ++i)
        workers.emplace_back([&] {
            if (client().contactIDForEmail("ann@client.example"))
                ++found;
        });
    EXPECT_TRUE(emulator.waitForHeld(1));
    EXPECT_TRUE(platform::dispatch::runUntil(
        [&] { return emulator.count("GET", "/api/v4/contacts") == kRequests; }, 2));
    emulator.stopHolding();
    emulator.releaseAllHeld();
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(found.load(), kRequests);
    EXPECT_EQ(refreshes(), 1u);
    EXPECT_EQ(emulator.count("GET", "/api/v4/contacts"), 2u * kRequests);
}

// A refresh that the service did not refuse (no answer in time, a server error, a transport
// failure, an error status without an OAuth error object) leaves the sign-in as it was: the
// refusal is the answer, and the next refused request renews the token.
TEST_F(TokenRenewalTest, ARefreshThatFailsWithoutARefusalKeepsTheSignIn) {
    struct Case {
        const char* name;
        Fault fault;
    };
    const std::vector<Case> cases = {
        {"no answer within the time-out", Fault{.stall = true}},
        {"a server error", Fault{qv::test::Reply(502, "<html>Bad Gateway</html>", "text/html")}},
        {"a transport failure", Fault{.dropConnection = true}},
        // Refused only on 400 or 401, and only with an OAuth error object.
        {"an OAuth error with a server error",
         Fault{qv::test::Reply(
             503, R"({"error":"invalid_grant","error_description":"The grant is invalid."})",
             "application/json")}},
        {"a 400 with an HTML page",
         Fault{qv::test::Reply(400, "<html>Bad Request</html>", "text/html")}},
        {"a 401 with an HTML page",
         Fault{qv::test::Reply(401, "<html>Unauthorized</html>", "text/html")}},
    };
    auto whoAmI = [] {
        return client().sendSynchronous(client().apiRequest(
            "GET", "users/who_am_i", 30, platform::net::CachePolicy::ReloadIgnoringLocalCache));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = data().clioToken().value_or("");
        emulator.passTokenTime(kLifetime + 1);
        emulator.clearRequests();
        emulator.addFault("POST", kToken, c.fault, 1, -1);
        // Only the failing refresh's 3 s time-out passes at once.
        platform::clock::setScaleRule([](double seconds) { return seconds == 3 ? 0.01 : 1.0; });
        platform::net::Result failed = whoAmI();
        platform::clock::setScaleRule({});
        emulator.clearFaults();
        emulator.releaseStalls();
        ASSERT_TRUE(failed.response);
        EXPECT_EQ(failed.response->status, 401);
        EXPECT_EQ(data().clioToken(), before);
        EXPECT_FALSE(data().signInHasExpired());
        EXPECT_GE(refreshes(), 1u);

        platform::net::Result again = whoAmI();
        ASSERT_TRUE(again.response);
        EXPECT_EQ(again.response->status, 200);
        EXPECT_FALSE(again.error);
        EXPECT_NE(data().clioToken(), before);
    }
    EXPECT_EQ(expiredNotices.load(), 0);
}

// One renewal per request on every path: a resend refused again is the answer.
TEST_F(TokenRenewalTest, AResendRefusedAgainEndsThere) {
    for (const PathCase& c : paths()) {
        SCOPED_TRACE(c.name);
        emulator.clearRequests();
        emulator.clearFaults();
        emulator.addFault(c.method, c.path, Fault{qv::test::Emulator::invalidToken()}, 1, 2);
        EXPECT_FALSE(c.call(*this));
        EXPECT_EQ(refreshes(), 1u);
        EXPECT_EQ(emulator.count(c.method, c.path), 2u);
        EXPECT_FALSE(data().signInHasExpired());
    }
    EXPECT_EQ(expiredNotices.load(), 0);
}

TEST_F(TokenRenewalTest, ARefreshThatFailsEndsTheSignInAndIsAskedOnce) {
    emulator.passTokenTime(kLifetime + 1);
    emulator.revokeRefreshToken(pair.refreshToken);
    for (const PathCase& c : paths()) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.call(*this));
    }
    // The first refusal asked for the one refresh; later requests, with no access token to
    // carry, are not sent at all.
    EXPECT_EQ(refreshes(), 1u);
    EXPECT_EQ(emulator.count("GET", "/api/v4/contacts"), 1u);
    EXPECT_EQ(emulator.count("GET", "/api/v4/matters"), 0u);
    EXPECT_EQ(emulator.count("GET", "/api/v4/folders"), 0u);
    EXPECT_FALSE(data().clioToken());
    EXPECT_TRUE(data().signInHasExpired());
    EXPECT_EQ(expiredNotices.load(), 1);
    // The stored pair stays, as after a sign-out; a sign-in ends the expiry.
    data().setClioToken(emulator.issueTokens().accessToken);
    EXPECT_FALSE(data().signInHasExpired());
}

TEST_F(TokenRenewalTest, TheEmulatorRefusesAnExpiredTokenWithTheServicesOwnAnswer) {
    auto request = client().apiRequest("GET", "users/who_am_i", 30,
                                       platform::net::CachePolicy::ReloadIgnoringLocalCache);
    EXPECT_EQ(platform::net::sendSynchronousRequest(request).response->status, 200);
    emulator.passTokenTime(kLifetime + 1);
    auto refused = platform::net::sendSynchronousRequest(request);
    ASSERT_TRUE(refused.response);
    EXPECT_EQ(refused.response->status, 401);
    EXPECT_EQ(json::parse(refused.data),
              (json{{"error", "invalid_token"},
                    {"error_description",
                     "The access token provided is expired, revoked, malformed or invalid for "
                     "other reasons."}}));
    // A refreshed token lives its own lifetime from its refresh on.
    ASSERT_TRUE(data().refreshToken());
    request.setHeader("Authorization", client().bearer());
    EXPECT_EQ(platform::net::sendSynchronousRequest(request).response->status, 200);
    emulator.passTokenTime(kLifetime + 1);
    EXPECT_EQ(platform::net::sendSynchronousRequest(request).response->status, 401);
}

}  // namespace
