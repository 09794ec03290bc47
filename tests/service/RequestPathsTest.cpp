/*
 * Tests how the service client's request paths treat answers and settings: a synchronous request
 * that gets an error status with a body, and the HTTP-client path's handling of error statuses,
 * HTML and empty bodies. It also covers the headers that path sends and its refusal on the main
 * thread. Further tests count how often building a request reads the settings file and check that
 * two threads get one shared client. An emulator route under probe/ picks its reply from the
 * path's last segment.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "platform/dispatch/Assert.h"
#include "platform/log/Log.h"
#include "platform/store/Settings.h"
#include "tests/service/ServiceTestFixture.h"

using qv::test::Emulator;
using qv::test::RecordedRequest;
using qv::test::Reply;

namespace {

class RequestPathsTest : public qv::test::ServiceTest {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // Paths ending in /404, /html, /empty-html and /500 get those replies; any other path,
        // such as probe/json or probe/ok, gets {"ok": true}.
        emulator.route("GET", "/api/v4/probe/*", [](const RecordedRequest& r, Emulator&) {
            if (r.path.ends_with("/404"))
                return Reply::json({{"error", "missing"}}, 404);
            if (r.path.ends_with("/html"))
                return Reply{200, "<html></html>", "text/html"};
            if (r.path.ends_with("/empty-html"))
                return Reply{200, "", "text/html"};
            if (r.path.ends_with("/500"))
                return Reply{500, "<h1>Error</h1>", "text/html"};
            return Reply::json({{"ok", true}});
        });
    }

    // Builds a GET for a path under the base address and sends it on a worker thread, because the
    // HTTP-client path asserts when called on the main thread.
    VZQApiManager::ClientAnswer throughHttpClient(const std::string& relative) {
        auto address = *client().baseLink() + relative;
        return onWorker<VZQApiManager::ClientAnswer>(
            [&] { return client().sendThroughHttpClient(client().clientRequest("GET", address)); });
    }
};

TEST_F(RequestPathsTest, SynchronousErrorStatusWithABodyCountsAsAnswered) {
    signIn();
    auto result = client().sendSynchronous(
        client().apiRequest("GET", "probe/500", 50, platform::net::CachePolicy::ProtocolDefault));
    // A 500 with a body counts as a delivered answer: there is no error, and both status and body
    // reach the caller.
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.data, "<h1>Error</h1>");
    ASSERT_TRUE(result.response);
    EXPECT_EQ(result.response->status, 500);
}

// The service's host and scheme as a user has them: in the settings file, not in overrides.
// Building a request looks at the file once, and the next request sees a change made on disk.
TEST_F(RequestPathsTest, ARequestLooksAtTheSettingsFileOnceAndTheNextSeesAChange) {
    signIn();
    // The test needs QUORVANE_SETTINGS to name the settings file it may write.
    const char* file = std::getenv("QUORVANE_SETTINGS");
    ASSERT_TRUE(file);
    const auto writeHost = [&](const std::string& host) {
        std::ofstream(file) << "region0.host = " << host << "\nservice.scheme = http\n";
    };
    writeHost(emulator.hostAndPort());
    // Overrides would hide the file's values, so they are cleared and only home is set back.
    platform::settings::clearOverridesForTesting();
    platform::settings::overrideForTesting("home", home().string());
    const auto looksFor = [](const std::function<void()>& build) {
        const long before = platform::settings::fileLooksForTesting();
        build();
        return platform::settings::fileLooksForTesting() - before;
    };
    std::string first, second;
    const long looks = looksFor([&] {
        first = client()
                    .apiRequest("GET", "probe/ok", 50, platform::net::CachePolicy::ProtocolDefault)
                    .url;
    });
    // A new host is written between the two builds; the second URL carries it, which shows the
    // file was looked at again.
    writeHost("127.0.0.1:9");
    second =
        client().apiRequest("GET", "probe/ok", 50, platform::net::CachePolicy::ProtocolDefault).url;
    const long clientLooks = looksFor([&] {
        (void)onWorker<std::optional<nlohmann::json>>(
            [&] { return client().restThroughHttpClient("GET", "probe/ok", nullptr); });
    });

    // The file is removed and the emulator serves region 0 again, so the host written here does
    // not reach later tests.
    std::filesystem::remove(file);
    emulator.serveRegion(0);
    EXPECT_EQ(first, "http://" + emulator.hostAndPort() + "/api/v4/probe/ok");
    EXPECT_EQ(second, "http://127.0.0.1:9/api/v4/probe/ok");
    EXPECT_EQ(looks, 1);
    // A whole REST call through the HTTP client also looks at the file once.
    EXPECT_EQ(clientLooks, 1);
}

TEST_F(RequestPathsTest, HttpClientRejectsAnErrorStatusWithJson) {
    signIn();  // a request without an access token is never sent
    auto answer = throughHttpClient("probe/404");
    EXPECT_TRUE(answer.error);
    // The refused answer's body comes with the error, for its error envelope.
    EXPECT_EQ(answer.value, (nlohmann::json{{"error", "missing"}}));
    // A REST call answers none for it, and logs the error.
    platform::log::Capture log;
    EXPECT_EQ(onWorker<std::optional<nlohmann::json>>(
                  [&] { return client().restThroughHttpClient("GET", "probe/404"); }),
              std::nullopt);
    // The refused call leaves exactly one log line.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Error: Request failed: not found (404)"});
}

TEST_F(RequestPathsTest, HttpClientRejectsHtmlButNotAnEmptyBody) {
    signIn();  // a request without an access token is never sent
    auto html = throughHttpClient("probe/html");
    EXPECT_TRUE(html.error);
    auto empty = throughHttpClient("probe/empty-html");
    // An empty HTML body is not refused and yields no JSON value, while a non-empty HTML body is
    // refused.
    EXPECT_FALSE(empty.error);
    EXPECT_FALSE(empty.value);
    auto json = throughHttpClient("probe/json");
    EXPECT_FALSE(json.error);
    EXPECT_EQ(json.value, (nlohmann::json{{"ok", true}}));
}

TEST_F(RequestPathsTest, HttpClientRequestsCarryTheBearerAndTheBuilderHeadersOnly) {
    auto pair = signIn();
    throughHttpClient("probe/json");
    auto r = emulator.requests("GET", "/api/v4/probe/json").at(0);
    EXPECT_EQ(r.header("Authorization"), "Bearer " + pair.accessToken);
    EXPECT_TRUE(r.hasHeader("Accept-Language"));
    EXPECT_TRUE(r.hasHeader("User-Agent"));
    // Only the bearer and the builder's headers are sent: a GET gets no Accept or Content-Type.
    EXPECT_FALSE(r.hasHeader("Accept"));
    EXPECT_FALSE(r.hasHeader("Content-Type"));
}

// Waiting on the main thread for a completion that comes on the main queue would never end: the
// call stops with an assertion, in every build, and sends nothing.
TEST_F(RequestPathsTest, HttpClientRequestOnTheMainThreadStopsWithAnAssertion) {
    // Clears the recorded failures so the check below sees only this call's assertion.
    platform::clearAssertionFailuresForTesting();
    auto address = *client().baseLink() + "probe/json";
    EXPECT_THROW(client().sendThroughHttpClient(client().clientRequest("GET", address)),
                 platform::AssertionFailure);
    EXPECT_EQ(platform::assertionFailuresForTesting(),
              std::vector<std::string>{"HTTP-client requests run off the main thread"});
    EXPECT_TRUE(emulator.requests("GET", "/api/v4/probe/json").empty());
}

TEST_F(RequestPathsTest, TwoThreadsMakeOneSharedClient) {
    for (int round = 0; round < 20; ++round) {
        // Each round starts with no shared client, so both threads race to create it.
        quorvane::testing::resetServiceForTesting();
        VZQApiClioManager* seen[2] = {nullptr, nullptr};
        std::thread a([&] { seen[0] = &VZQApiClioManager::sharedInstance(); });
        std::thread b([&] { seen[1] = &VZQApiClioManager::sharedInstance(); });
        a.join();
        b.join();
        EXPECT_EQ(seen[0], seen[1]);
    }
    // The two classes' shared instances are different objects.
    EXPECT_NE(static_cast<VZQApiManager*>(&VZQApiClioManager::sharedInstance()),
              &VZQApiManager::sharedInstance());
}

}  // namespace
