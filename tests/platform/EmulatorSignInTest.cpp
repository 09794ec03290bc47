/*
 * Drives the emulator's authorisation endpoint over HTTP as a browser would, then checks its
 * matter-ids endpoint. configure() writes the hop count and the consent and deny flags into the
 * emulator's shared state under its mutex. authorize() starts a flow, walk() follows the same-host
 * 302s and counts them, and flowOf() pulls the flow token from the consent page so it can be
 * posted to /oauth/consent. The tests then check the final Location for a code or access_denied
 * with the state, and that each flow takes only one decision. They also check that matter ids need
 * a bearer token and answer with the service's error envelope once "real" is set.
 */
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "tests/support/Emulator.h"
#include "tests/support/TestEnvironment.h"

using qv::test::Emulator;

namespace {

// The authorisation flow as a browser walks it: redirects on the service's own host, the
// consent page and its two buttons, then the redirect address.
class EmulatorSignInTest : public qv::test::QvTest {
  protected:
    // A new client on each call, so no connection is reused between requests.
    httplib::Client client() { return httplib::Client("127.0.0.1", emulator.port()); }
    // The server's threads read the same state, so all three flags are written under the
    // emulator's mutex. Because deny defaults to false, each call also undoes an earlier refusal.
    void configure(int hops, bool consent, bool deny = false) {
        std::lock_guard lock(emulator.mutex());
        emulator.state()["oauth"]["hops"] = hops;
        emulator.state()["oauth"]["consent"] = consent;
        emulator.state()["oauth"]["deny"] = deny;
    }
    httplib::Result authorize() {
        return client().Get("/oauth/authorize",
                            {{"response_type", "code"},
                             {"client_id", Emulator::clientId(0)},
                             {"redirect_uri", "http://localhost/callback"},
                             {"state", "s-1"}},
                            httplib::Headers{});
    }
    // Follows redirects on the emulator's own host; the first answer that is not one of them.
    httplib::Result walk(httplib::Result answer, int& hops) {
        const std::string own = emulator.origin() + "/";
        while (answer && answer->status == 302 &&
               answer->get_header_value("Location").starts_with(own)) {
            ++hops;
            answer = client().Get(answer->get_header_value("Location").substr(own.size() - 1));
        }
        return answer;
    }
    std::string flowOf(const std::string& page) {
        const std::string mark = "name=\"flow\" value=\"";
        auto at = page.find(mark);
        // Takes exactly the 40 characters after the marker, or fewer at the end of the page, and
        // gives "" when there is no marker. The callers assert a size of 40 so that either case
        // fails.
        return at == std::string::npos ? "" : page.substr(at + mark.size(), 40);
    }

    // A fixture member, so each test starts with its own emulator and state.
    Emulator emulator;
};

TEST_F(EmulatorSignInTest, HopsOnItsOwnHostThenTheConsentPage) {
    // Each of the six combinations starts a new flow, because a flow can be decided only once.
    for (int hops : {0, 1, 2}) {
        for (const char* decision : {"allow", "deny"}) {
            SCOPED_TRACE(std::to_string(hops) + " " + decision);
            // Consent is on, so the walk must end at a 200 page rather than at the redirect
            // address.
            configure(hops, true);
            int seen = 0;
            auto page = walk(authorize(), seen);
            ASSERT_TRUE(page);
            // The same-host redirects counted must equal the configured hops, including zero.
            EXPECT_EQ(seen, hops);
            ASSERT_EQ(page->status, 200);
            EXPECT_NE(page->body.find("id=\"allow\""), std::string::npos);
            EXPECT_NE(page->body.find("application-description"), std::string::npos);
            const std::string flow = flowOf(page->body);
            ASSERT_EQ(flow.size(), 40u);

            auto answer = client().Post("/oauth/consent",
                                        httplib::Params{{"flow", flow}, {"decision", decision}});
            ASSERT_TRUE(answer);
            ASSERT_EQ(answer->status, 302);
            const std::string location = answer->get_header_value("Location");
            if (std::string(decision) == "allow") {
                EXPECT_TRUE(location.starts_with("http://localhost/callback?code=")) << location;
                EXPECT_TRUE(location.ends_with("&state=s-1")) << location;
            } else {
                EXPECT_EQ(location, "http://localhost/callback?error=access_denied&state=s-1");
            }
            // A flow is decided once.
            auto again = client().Post("/oauth/consent",
                                       httplib::Params{{"flow", flow}, {"decision", "allow"}});
            ASSERT_TRUE(again);
            EXPECT_EQ(again->status, 400);
        }
    }
}

// With consent off, the hops lead straight to the client's redirect address with a code. With deny
// set, the consent page refuses whichever button is posted.
TEST_F(EmulatorSignInTest, WithoutConsentTheHopsEndAtTheRedirectAddress) {
    configure(2, false);
    int seen = 0;
    auto answer = walk(authorize(), seen);
    ASSERT_TRUE(answer);
    EXPECT_EQ(seen, 2);
    ASSERT_EQ(answer->status, 302);
    EXPECT_TRUE(
        answer->get_header_value("Location").starts_with("http://localhost/callback?code="));

    configure(1, true, true);  // told to refuse: even "Allow" is refused
    seen = 0;
    auto page = walk(authorize(), seen);
    ASSERT_TRUE(page);
    auto refused = client().Post(
        "/oauth/consent", httplib::Params{{"flow", flowOf(page->body)}, {"decision", "allow"}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->get_header_value("Location"),
              "http://localhost/callback?error=access_denied&state=s-1");
}

TEST_F(EmulatorSignInTest, MatterIdsAsThePlugInExpectsAndAsTheServiceAnswers) {
    // The tokens come straight from the emulator, without going through the authorisation flow.
    auto pair = emulator.issueTokens();
    httplib::Headers bearer = {{"Authorization", "Bearer " + pair.accessToken}};
    auto ids = client().Get("/api/v4/matters/ids.json", bearer);
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->status, 200);
    auto list = nlohmann::json::parse(ids->body);
    ASSERT_TRUE(list.is_array());
    // The expected count and first id are the emulator's seeded matters as this test expects them.
    EXPECT_EQ(list.size(), 24u);
    EXPECT_EQ(list.front(), 1001);

    // Without a bearer header the route answers 401, here on the spelling without ".json".
    EXPECT_EQ(client().Get("/api/v4/matters/ids")->status, 401);
    {
        // Set under the mutex, because the server's threads read this flag. Once set, the ids
        // route answers 404 with the service's error envelope.
        std::lock_guard lock(emulator.mutex());
        emulator.state()["matterIds"]["real"] = true;
    }
    auto real = client().Get("/api/v4/matters/ids", bearer);
    ASSERT_TRUE(real);
    EXPECT_EQ(real->status, 404);
    auto envelope = nlohmann::json::parse(real->body);
    EXPECT_TRUE(envelope["error"]["type"].is_string());
    EXPECT_TRUE(envelope["error"]["message"].is_string());
}

}  // namespace
