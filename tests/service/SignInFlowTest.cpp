/*
 * Tests the sign-in helpers in two layers: table-driven checks of the pure functions that read
 * redirect queries, split addresses, make state values and read token replies, then fixture tests
 * that run the flow against the emulator. The fixture tests go through the shared client and data
 * manager, which ServiceTest resets before and after each test, so each one starts signed out with
 * region 0 served. Sign-out checks cover the revoke request, the tokens in memory, the credential
 * store and the matter table together. The table's writes are queued to the main queue, so those
 * tests drain it before checking.
 */
#include <gtest/gtest.h>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "platform/store/Settings.h"
#include "service/SignInFlow.h"
#include "service/VZQMatterTable.h"
#include "tests/service/ServiceTestFixture.h"

using qv::test::Fault;
using qv::test::Reply;
namespace signin = quorvane::signin;

namespace {

// Request paths as the emulator records them; the tests count and fetch sent requests by method
// and path.
constexpr const char* kToken = "/oauth/token";
constexpr const char* kDeauthorize = "/oauth/deauthorize";
constexpr const char* kWhoAmI = "/api/v4/users/who_am_i";

TEST(SignInQueryTest, TheQueryTable) {
    using Table = std::map<std::string, std::string>;
    struct Case {
        const char* query;
        Table table;
    };
    // Each case pins a rule. A pair with a second '=' is dropped. A key without '=' is dropped,
    // while "=" gives an empty key. A later duplicate wins. A '+' stays literal. Escapes are
    // decoded in keys too. A pair whose escape is malformed or decodes to bytes that are not UTF-8
    // is dropped, but the others stay: "code=%zz" loses code and keeps the euro sign in state.
    const std::vector<Case> cases = {
        {"", {}},
        {"code=abc&state=s1", {{"code", "abc"}, {"state", "s1"}}},
        {"code=a%2Bb", {{"code", "a+b"}}},
        {"code=a+b", {{"code", "a+b"}}},
        {"x=1=2&code=c", {{"code", "c"}}},
        {"flag&code=c&=&empty=", {{"code", "c"}, {"", ""}, {"empty", ""}}},
        {"code=first&code=second", {{"code", "second"}}},
        {"code=%zz&state=%E2%82%AC", {{"state", "\xE2\x82\xAC"}}},
        {"code=%FF&state=%", {}},
        {"na%6De=v%20w", {{"name", "v w"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(signin::queryTable(c.query), c.table);
    }
    // "code=" plus kMaxRedirectBytes bytes is five bytes over the limit. The whole table comes
    // back empty rather than cut short.
    EXPECT_TRUE(signin::queryTable("code=" + std::string(signin::kMaxRedirectBytes, 'a')).empty());
}

TEST(SignInQueryTest, TheSchemeHostAndQueryOfAnAddress) {
    struct Case {
        const char* url;
        std::optional<std::string> host;
        std::string query;
        // Defaulted so that only the cases whose scheme differs need to name one.
        std::string scheme = "http";
    };
    // User info and port are left out of the host, IPv6 brackets are kept, and the fragment is
    // left out of the query. The scheme is lowercased ("HTTP" gives "http") but not restricted, so
    // "javascript" passes. An address with no "//" authority gives nullopt.
    const std::vector<Case> cases = {
        {"http://127.0.0.1/callback?code=1&state=2", "127.0.0.1", "code=1&state=2"},
        {"https://user:pw@app.clio.com:8443/oauth/x?y=z#frag", "app.clio.com", "y=z", "https"},
        {"http://[::1]:80/cb?a=b", "[::1]", "a=b"},
        {"http://localhost", "localhost", ""},
        {"javascript://127.0.0.1/?code=1", "127.0.0.1", "code=1", "javascript"},
        {"HTTP://localhost/cb", "localhost", ""},
        {"about:blank", std::nullopt, ""},
        {"/callback?code=1", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto parts = signin::addressParts(c.url);
        ASSERT_EQ(parts.has_value(), c.host.has_value());
        if (parts) {
            EXPECT_EQ(parts->host, *c.host);
            EXPECT_EQ(parts->query, c.query);
            EXPECT_EQ(parts->scheme, c.scheme);
        }
    }
}

// Two calls must differ, and each must be 32 lowercase hex characters, so the state can go into
// the authorisation address as it is.
TEST(SignInQueryTest, EachStateIsFreshAndNeedsNoEscaping) {
    const std::string a = signin::newState(), b = signin::newState();
    EXPECT_NE(a, b);
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(SignInQueryTest, TokenReplies) {
    struct Case {
        const char* name;
        std::string body;
        bool signsIn;
    };
    // A reply is read only if it is a JSON object with both tokens as non-empty strings. Member
    // order, white space and other members do not matter. A list, an OAuth error object, invalid
    // UTF-8 or an empty body gives nullopt.
    const std::vector<Case> cases = {
        {"the service's member order",
         R"({"token_type":"bearer","access_token":"A1","expires_in":604800,"refresh_token":"R1"})",
         true},
        {"access token first", R"({"access_token":"A1","refresh_token":"R1"})", true},
        {"white space", R"( { "access_token" : "A1", "refresh_token" : "R1" } )", true},
        {"no refresh token", R"({"token_type":"bearer","access_token":"A1"})", false},
        {"an empty refresh token", R"({"access_token":"A1","refresh_token":""})", false},
        {"an empty access token", R"({"access_token":"","refresh_token":"R1"})", false},
        {"a refresh token that is no text", R"({"access_token":"A1","refresh_token":7})", false},
        {"an OAuth error", R"({"error":"invalid_grant","error_description":"x"})", false},
        {"not JSON", R"(<html>"access_token":"A1","refresh_token":"R1"</html>)", false},
        {"a list", R"([{"access_token":"A1","refresh_token":"R1"}])", false},
        {"not UTF-8", "{\"access_token\":\"A\xff\",\"refresh_token\":\"R1\"}", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pair = signin::readTokenReply(c.body);
        ASSERT_EQ(pair.has_value(), c.signsIn);
        if (pair) {
            EXPECT_EQ(pair->accessToken, "A1");
            EXPECT_EQ(pair->refreshToken, "R1");
        }
    }
}

class SignInFlowTest : public qv::test::ServiceTest {
  protected:
    // Any read status other than Found counts as absent, so a failed read and a missing entry look
    // alike here.
    std::optional<std::string> stored(const char* name) {
        auto r = store().read(name);
        if (r.status != platform::CredentialStore::ReadStatus::Found)
            return std::nullopt;
        return r.secret;
    }
    // Writes the pair under the two names that checkStoredToken reads and that sign-out must
    // clear.
    void storePair(const qv::test::Emulator::TokenPair& pair) {
        ASSERT_TRUE(store().write("ClioToken", pair.accessToken));
        ASSERT_TRUE(store().write("RefreshClioToken", pair.refreshToken));
    }
};

TEST_F(SignInFlowTest, TheRedirectAddressIsASettingOnALoopbackHost) {
    // With no setting, the loopback default applies. The override below replaces it whole, port
    // and path included.
    EXPECT_EQ(signin::redirectAddress(), "http://127.0.0.1/callback");
    platform::settings::overrideForTesting("oauth.redirect_uri", "http://localhost:8080/cb");
    EXPECT_EQ(signin::redirectAddress(), "http://localhost:8080/cb");
}

TEST_F(SignInFlowTest, TheAuthorisationAddressEscapesEachValue) {
    auto address = signin::authorizationAddress(client(), "st4te");
    ASSERT_TRUE(address);
    // The redirect address is percent-encoded in the query, while the state needs no escaping.
    EXPECT_EQ(*address, emulator.origin() + "/oauth/authorize?response_type=code&client_id=" +
                            qv::test::Emulator::clientId(0) +
                            "&redirect_uri=http%3A%2F%2F127.0.0.1%2Fcallback&state=st4te");
    client().setServer(2);
    // After the switch to server 2, no address is built at all.
    EXPECT_FALSE(signin::authorizationAddress(client(), "st4te"));
}

TEST_F(SignInFlowTest, TheTokenRequestSendsNoBearerAndTakesThreeSeconds) {
    // Signing in first puts a bearer token in memory, which the token request must still leave
    // out.
    signIn();
    std::vector<double> asked;
    // The observer records every wait the code asks the clock for. One of them must be the
    // 3-second time-out.
    platform::clock::setObserver([&](double s) { asked.push_back(s); });
    auto pair = signin::requestTokens(client(), "grant_type=authorization_code&code=nope");
    platform::clock::setObserver({});
    // The emulator refuses the made-up code, so no pair comes back, though one request was sent.
    EXPECT_FALSE(pair);
    ASSERT_EQ(emulator.count("POST", kToken), 1u);
    auto request = emulator.requests("POST", kToken).front();
    EXPECT_FALSE(request.hasHeader("Authorization"));
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(request.body, "grant_type=authorization_code&code=nope");
    EXPECT_NE(std::find(asked.begin(), asked.end(), 3.0), asked.end());
}

TEST_F(SignInFlowTest, SignOutRevokesTheTokenAndForgetsItEverywhere) {
    auto pair = emulator.issueTokens();
    storePair(pair);
    ASSERT_TRUE(data().checkStoredToken());
    Matter m;
    m.setMatterID(4);
    data().updateLocalMattersWithArray({m});
    // Without draining, the queued table write would not have run and lastUpdate would still be
    // empty.
    drainMainQueue();
    ASSERT_TRUE(data().lastUpdate());

    EXPECT_TRUE(signin::signOut(client(), data()));
    drainMainQueue();

    ASSERT_EQ(emulator.count("POST", kDeauthorize), 1u);
    auto request = emulator.requests("POST", kDeauthorize).front();
    // The token to revoke goes both as the bearer and in the form body.
    EXPECT_EQ(request.header("Authorization"), "Bearer " + pair.accessToken);
    EXPECT_EQ(request.body, "token=" + pair.accessToken);
    EXPECT_FALSE(emulator.isAccessTokenValid(pair.accessToken));
    EXPECT_FALSE(data().clioToken());
    EXPECT_FALSE(data().refreshClioToken());
    EXPECT_FALSE(stored("ClioToken"));
    EXPECT_FALSE(stored("RefreshClioToken"));
    EXPECT_TRUE(data().localMatters().empty());
    EXPECT_FALSE(data().lastUpdate());

    // A second sign-out sends nothing; a new start finds nothing to sign in with.
    EXPECT_FALSE(signin::signOut(client(), data()));
    EXPECT_EQ(emulator.count("POST", kDeauthorize), 1u);
    // The reset stands in for a new start: with the store emptied, checkStoredToken finds nothing
    // and sends no request.
    quorvane::testing::resetServiceForTesting();
    emulator.clearRequests();
    EXPECT_FALSE(data().checkStoredToken());
    EXPECT_TRUE(emulator.requests().empty());
}

TEST_F(SignInFlowTest, SignOutAnswers) {
    struct Case {
        const char* name;
        std::optional<Fault> fault;
        bool answered;
    };
    // signOut is true whenever the service answered, whatever the status or body. Only a transport
    // failure or a stall past the time-out gives false, and then the token stays in memory and in
    // the store.
    const std::vector<Case> cases = {
        {"the service's empty answer", std::nullopt, true},
        {"an error status with a body",
         Fault{Reply(401, R"({"error":"invalid_token","error_description":"x"})")}, true},
        {"an error status without a body", Fault{Reply(500, "", "")}, true},
        {"a transport failure", Fault{.dropConnection = true}, false},
        {"a stall past 3 s", Fault{.stall = true}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The scale goes back to 1 first, since a failing case before this one left it at 0.05.
        platform::clock::setScale(1.0);
        emulator.clearFaults();
        if (c.fault)
            emulator.addFault("POST", kDeauthorize, *c.fault, 1, -1);
        auto pair = signIn();
        storePair(pair);
        // Only the failures wait out the 3 s time-out, shortened; an answer must not race it
        // (a process's first request is slow under the sanitizers).
        platform::clock::setScale(c.answered ? 1.0 : 0.05);
        EXPECT_EQ(signin::signOut(client(), data()), c.answered);
        EXPECT_EQ(data().clioToken().has_value(), !c.answered);
        EXPECT_EQ(stored("ClioToken").has_value(), !c.answered);
        // Releases the stalled request so it does not carry into the next case.
        emulator.releaseStalls();
    }
}

TEST_F(SignInFlowTest, TheSignOutBodyEscapesTheToken) {
    data().setClioToken("a+b/c=d&e f");
    EXPECT_TRUE(signin::signOut(client(), data()));
    ASSERT_EQ(emulator.count("POST", kDeauthorize), 1u);
    // Each reserved character is percent-escaped, and the space becomes %20 rather than '+'.
    EXPECT_EQ(emulator.requests("POST", kDeauthorize).front().body, "token=a%2Bb%2Fc%3Dd%26e%20f");
}

TEST_F(SignInFlowTest, SignOutWithoutAnOAuthAddressSendsNothing) {
    signIn();
    // With server 5 there is no OAuth address, so nothing is sent and the token is kept.
    client().setServer(5);
    EXPECT_FALSE(signin::signOut(client(), data()));
    EXPECT_TRUE(emulator.requests().empty());
    EXPECT_TRUE(data().clioToken());
}

TEST_F(SignInFlowTest, TheTemplatesWriteTheirBodiesAsJson) {
    auto pair = signIn();
    emulator.route("POST", "/api/v4/matters/", [](const qv::test::RecordedRequest&, auto&) {
        return Reply(201, R"({"data":{"id":1}})");
    });
    emulator.route("POST", "/api/v4/contacts/", [](const qv::test::RecordedRequest&, auto&) {
        return Reply(201, R"({"data":{"id":2}})");
    });
    // The quote, newline, backslash and ampersand must come through the JSON bodies intact. The
    // contact template adds a fixed type and a work phone number.
    signin::createMatter(client(), "Lease \"A\"\n", 42, "Open");
    signin::createContact(client(), "Harlow & Vance \\ LLP");
    ASSERT_EQ(emulator.count("POST", "/api/v4/matters/"), 1u);
    ASSERT_EQ(emulator.count("POST", "/api/v4/contacts/"), 1u);
    auto matter = emulator.requests("POST", "/api/v4/matters/").front();
    auto contact = emulator.requests("POST", "/api/v4/contacts/").front();
    EXPECT_EQ(matter.json(),
              nlohmann::json::parse(
                  R"({"matter":{"client_id":42,"description":"Lease \"A\"\n","status":"Open"}})"));
    EXPECT_EQ(contact.json(),
              nlohmann::json::parse(R"({"contact":{"type":"Company","name":"Harlow & Vance \\ LLP",
                  "phone_numbers":[{"name":"Work","number":"+1-555-555-0100"}]}})"));
    for (const auto& request : {matter, contact}) {
        EXPECT_EQ(request.header("Accept"), "application/json");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(request.header("Authorization"), "Bearer " + pair.accessToken);
    }

    // Without an access token, neither template sends a request.
    data().setClioToken(std::nullopt);
    emulator.clearRequests();
    signin::createMatter(client(), "x", 1, "Open");
    signin::createContact(client(), "y");
    EXPECT_TRUE(emulator.requests().empty());
}

}  // namespace
