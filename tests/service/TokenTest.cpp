/*
 * Tests the service layer's token handling against the emulator: moving tokens from the
 * preferences file into the credential store, checking a stored access token with the who_am_i
 * request, refreshing it at the token endpoint, and saving it. Each test works through the
 * ServiceTest fixture's data(), store(), signIn() and emulator. The emulator's recorded requests
 * show whether a network call was made and what it carried. TokenCheckTest and RefreshAnswerTest
 * run over tables of service answers, with each row's name used as the test name. The helpers here
 * read back the preferences plist and the credential store, so that assertions compare whole
 * contents.
 */
#include <gtest/gtest.h>

#include "platform/log/Log.h"
#include "platform/log/Notifications.h"
#include "platform/store/CredentialStore.h"
#include "platform/store/Plist.h"
#include "platform/store/UserDefaults.h"
#include "service/ServiceSettings.h"
#include "tests/service/ServiceTestFixture.h"

using platform::Value;
using qv::test::Fault;
using qv::test::Reply;

namespace {

// Emulator counts match these paths whether or not the requested path ends in ".json".
constexpr const char* kWhoAmI = "/api/v4/users/who_am_i";
constexpr const char* kToken = "/oauth/token";

class TokenTest : public qv::test::ServiceTest {
  protected:
    // An ASSERT inside a void helper returns from the helper only, so the calling test goes on
    // after a failed write.
    void writePrefs(Value::Table table) {
        ASSERT_TRUE(platform::plist::writeFileAtomically(quorvane::settings::preferencesFile(),
                                                         Value(std::move(table))));
    }
    // A missing file and an unreadable one both read as an empty table, so an expectation of {}
    // cannot tell them apart.
    Value::Table readPrefs() const {
        return platform::plist::readDictionary(quorvane::settings::preferencesFile())
            .value_or(Value::Table{});
    }
    // Every status other than Found, including a store failure, reads as nullopt, so comparing the
    // result with a string fails in each of those cases.
    std::optional<std::string> stored(const char* name) {
        auto r = store().read(name);
        if (r.status != platform::CredentialStore::ReadStatus::Found)
            return std::nullopt;
        return r.secret;
    }
};

// With no tokens in the file or the store, both calls answer false, and the emulator must see no
// request at all.
TEST_F(TokenTest, NothingStoredAnswersFalseWithoutARequest) {
    EXPECT_FALSE(data().checkStoredToken());
    EXPECT_FALSE(data().clioToken());
    EXPECT_TRUE(emulator.requests().empty());
}

// Both tokens move from the file to the store, and only their two keys leave the file. The access
// token is then checked with exactly one who_am_i GET.
TEST_F(TokenTest, TokensInThePreferencesFileMoveToTheCredentialStore) {
    auto pair = emulator.issueTokens();
    writePrefs({{"VZQServer", Value(0)},
                {"ClioToken", Value(pair.accessToken)},
                {"RefreshClioToken", Value(pair.refreshToken)}});
    EXPECT_TRUE(data().checkStoredToken());
    EXPECT_EQ(stored("ClioToken"), pair.accessToken);
    EXPECT_EQ(stored("RefreshClioToken"), pair.refreshToken);
    // Only the non-token key is left in the file.
    EXPECT_EQ(readPrefs(), (Value::Table{{"VZQServer", Value(0)}}));
    EXPECT_EQ(data().clioToken(), pair.accessToken);
    EXPECT_EQ(emulator.count("GET", kWhoAmI), 1u);
}

// The file's stale ClioToken is still removed from the file, even though the stored pair is kept
// over it.
TEST_F(TokenTest, AStoredPairWinsOverTokensLeftInTheFile) {
    ASSERT_TRUE(store().write("ClioToken", "kept-access"));
    ASSERT_TRUE(store().write("RefreshClioToken", "kept-refresh"));
    writePrefs({{"ClioToken", Value("old")}, {"Other", Value(true)}});
    data().checkStoredToken();
    EXPECT_EQ(stored("ClioToken"), "kept-access");
    // Both stored values are unchanged, which shows that the file's "old" token did not replace
    // them.
    EXPECT_EQ(stored("RefreshClioToken"), "kept-refresh");
    // The check itself read the region and so wrote the missing "VZQServer".
    EXPECT_EQ(readPrefs(), (Value::Table{{"Other", Value(true)}, {"VZQServer", Value(0)}}));
}

// Tokens stay in the file until the store has taken them: nothing is lost to a locked keyring.
TEST_F(TokenTest, AFailingCredentialStoreLeavesTheFileAsItWas) {
    // This store rejects writes. The migration must fail before anything is removed from the file
    // or any request is sent.
    auto failing = std::make_shared<platform::MemoryCredentialStore>();
    failing->setFailing(true);
    platform::CredentialStore::setSharedForTesting(failing);
    writePrefs({{"ClioToken", Value("a")}, {"RefreshClioToken", Value("r")}});
    EXPECT_FALSE(data().checkStoredToken());
    EXPECT_EQ(readPrefs(),
              (Value::Table{{"ClioToken", Value("a")}, {"RefreshClioToken", Value("r")}}));
    EXPECT_TRUE(emulator.requests().empty());
}

// Only an access token is stored. The check still passes, and the refresh token stays empty.
TEST_F(TokenTest, AnAccessTokenWithoutRefreshTokenIsHeldAlone) {
    auto pair = emulator.issueTokens();
    ASSERT_TRUE(store().write("ClioToken", pair.accessToken));
    EXPECT_TRUE(data().checkStoredToken());
    EXPECT_EQ(data().clioToken(), pair.accessToken);
    EXPECT_FALSE(data().refreshClioToken());
}

// How the token check ends, by what the service answers.
struct CheckCase {
    const char* name;
    std::optional<Fault> whoAmIFault;  // none: the emulator answers for the token
    // When false, the signed-in access token is revoked before the check, so the emulator no
    // longer accepts it.
    bool tokenValid;
    bool expected;
    // The number of POSTs to the token endpoint that the check is expected to make.
    std::size_t refreshes;
};

class TokenCheckTest : public TokenTest, public testing::WithParamInterface<CheckCase> {};

// After a successful refresh, the token in memory must be new and valid, and the refresh token
// must be kept. In every other case the access token must not change.
TEST_P(TokenCheckTest, ChecksAndRefreshes) {
    const CheckCase& c = GetParam();
    auto pair = signIn();
    if (!c.tokenValid)
        emulator.revokeAccessToken(pair.accessToken);
    if (c.whoAmIFault)
        emulator.addFault("GET", kWhoAmI, *c.whoAmIFault);
    EXPECT_EQ(data().isTokenValid(), c.expected);
    EXPECT_EQ(emulator.count("POST", kToken), c.refreshes);
    // Only a refresh that ended in a valid check replaces the access token. A refused check with
    // no refresh keeps the old one.
    if (c.refreshes && c.expected) {
        EXPECT_NE(data().clioToken(), pair.accessToken);
        EXPECT_TRUE(emulator.isAccessTokenValid(*data().clioToken()));
        EXPECT_EQ(data().refreshClioToken(), pair.refreshToken);
    } else {
        EXPECT_EQ(data().clioToken(), pair.accessToken);
    }
}

// A 500 with a body counts as an answer, so the token is kept without a refresh. A dropped
// transport or an empty 200 body leads to exactly one refresh.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, TokenCheckTest,
    testing::Values(CheckCase{"Accepted", std::nullopt, true, true, 0},
                    CheckCase{"RefusedWith401ThenRefreshed", std::nullopt, false, true, 1},
                    CheckCase{"ErrorPageWithABodyCountsAsAnswered",
                              Fault{Reply{500, "<html>down</html>", "text/html"}}, true, true, 0},
                    CheckCase{"TransportFailureRefreshes", Fault{std::nullopt, false, true}, true,
                              true, 1},
                    CheckCase{"EmptyAnswerRefreshes", Fault{Reply{200, "", "application/json"}},
                              true, true, 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefreshCase {
    const char* name;
    // Served at the token endpoint through a fault, so the emulator's own token route is never
    // reached.
    Reply answer;
    bool expected;
};

class RefreshAnswerTest : public TokenTest, public testing::WithParamInterface<RefreshCase> {};

TEST_P(RefreshAnswerTest, ReadsTheAccessTokenFromTheAnswer) {
    const RefreshCase& c = GetParam();
    signIn();
    // The token is set to "old" first, so a failed refresh shows as the token being left
    // unchanged.
    data().setClioToken("old");
    emulator.addFault("POST", kToken, Fault{c.answer});
    EXPECT_EQ(data().refreshToken(), c.expected);
    // The optional on one side gives both branches of the conditional the same type, so "old"
    // compares as an engaged optional.
    EXPECT_EQ(data().clioToken(), c.expected ? std::optional<std::string>("new") : "old");
}

// Acceptance depends only on a text access_token inside a JSON object. The HTTP status and spacing
// do not matter. An error body, an empty or numeric token, a body that is not JSON, an array and
// an empty body are each refused.
INSTANTIATE_TEST_SUITE_P(
    Answers, RefreshAnswerTest,
    testing::Values(
        RefreshCase{"ServiceMemberOrder",
                    Reply{200, R"({"token_type":"bearer","access_token":"new","expires_in":604800,)"
                               R"("refresh_token":"r2"})"},
                    true},
        RefreshCase{"WhiteSpaceAfterTheBrace", Reply{200, R"({ "access_token" : "new" })"}, true},
        RefreshCase{"StatusIsNotLookedAt", Reply{400, R"({"access_token":"new"})"}, true},
        RefreshCase{"InvalidGrant",
                    Reply{400, R"({"error":"invalid_grant","error_description":"no"})"}, false},
        RefreshCase{"EmptyAccessToken", Reply{200, R"({"access_token":""})"}, false},
        RefreshCase{"AccessTokenNotAText", Reply{200, R"({"access_token":5})"}, false},
        RefreshCase{"NotJson", Reply{200, "access_token=new", "text/plain"}, false},
        RefreshCase{"JsonArray", Reply{200, R"(["access_token","new"])"}, false},
        RefreshCase{"EmptyBody", Reply{200, ""}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The refresh POST carries exactly four form fields: the grant type, the refresh token, and region
// 0's client id and secret. It carries no Authorization or Accept header.
TEST_F(TokenTest, RefreshSendsTheFormAndNothingElse) {
    auto pair = signIn();
    ASSERT_TRUE(data().refreshToken());
    auto requests = emulator.requests("POST", kToken);
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests.front();
    EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(r.hasHeader("Authorization"));
    EXPECT_FALSE(r.hasHeader("Accept"));
    auto form = r.form();
    // Exactly four fields, so any extra field the client adds fails here.
    EXPECT_EQ(form.size(), 4u);
    EXPECT_EQ(form.find("grant_type")->second, "refresh_token");
    EXPECT_EQ(form.find("refresh_token")->second, pair.refreshToken);
    EXPECT_EQ(form.find("client_id")->second, qv::test::Emulator::clientId(0));
    EXPECT_EQ(form.find("client_secret")->second, qv::test::Emulator::clientSecret(0));
}

// The check GET authenticates with the bearer access token and asks for JSON with the given Accept
// list.
TEST_F(TokenTest, CheckSendsTheBearerAndAccept) {
    auto pair = signIn();
    ASSERT_TRUE(data().isTokenValid());
    auto r = emulator.requests("GET", kWhoAmI).at(0);
    EXPECT_EQ(r.header("Authorization"), "Bearer " + pair.accessToken);
    EXPECT_EQ(r.header("Accept"), "application/json, text/javascript");
}

// Without a refresh token, a refused check answers false and never reaches the token endpoint.
TEST_F(TokenTest, WithoutARefreshTokenNoRefreshIsAsked) {
    auto pair = signIn();
    data().setRefreshClioToken(std::nullopt);
    emulator.revokeAccessToken(pair.accessToken);
    EXPECT_FALSE(data().isTokenValid());
    EXPECT_EQ(emulator.count("POST", kToken), 0u);
}

// A refreshed token lives in memory only: the next start validates the stored one again.
TEST_F(TokenTest, ARefreshedTokenIsNotStored) {
    // The stored access token is revoked, so the check has to refresh it.
    auto pair = emulator.issueTokens();
    ASSERT_TRUE(store().write("ClioToken", pair.accessToken));
    ASSERT_TRUE(store().write("RefreshClioToken", pair.refreshToken));
    emulator.revokeAccessToken(pair.accessToken);
    // The check refreshes: the token in memory changes, but the store still holds the revoked one.
    EXPECT_TRUE(data().checkStoredToken());
    EXPECT_NE(data().clioToken(), pair.accessToken);
    EXPECT_EQ(stored("ClioToken"), pair.accessToken);

    // After a reset the stored revoked token is checked again and refreshed again, making two
    // token POSTs in total.
    quorvane::testing::resetServiceForTesting();
    EXPECT_TRUE(data().checkStoredToken());
    EXPECT_EQ(emulator.count("POST", kToken), 2u);
}

// saveClioToken writes both tokens and posts the renewal notification exactly once.
TEST_F(TokenTest, SaveStoresThePairAndAnnouncesIt) {
    int posted = 0;
    int token = platform::notifications::addObserver("notification.token.renewed",
                                                     [&](const std::string&) { ++posted; });
    data().setClioToken("access");
    data().setRefreshClioToken("refresh");
    data().saveClioToken();
    // The observer is removed before the lambda's captured local goes out of scope, so later posts
    // cannot reach it.
    platform::notifications::removeObserver(token);
    EXPECT_EQ(stored("ClioToken"), "access");
    EXPECT_EQ(stored("RefreshClioToken"), "refresh");
    EXPECT_EQ(posted, 1);
}

// The log captures migration, a refresh and a save, and no line may contain the old pair or the
// refreshed access token.
TEST_F(TokenTest, TokensNeverReachTheLog) {
    platform::log::Capture log;
    auto pair = emulator.issueTokens();
    writePrefs(
        {{"ClioToken", Value(pair.accessToken)}, {"RefreshClioToken", Value(pair.refreshToken)}});
    emulator.revokeAccessToken(pair.accessToken);
    EXPECT_TRUE(data().checkStoredToken());
    data().saveClioToken();
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find(pair.accessToken), std::string::npos) << line;
        EXPECT_EQ(line.find(pair.refreshToken), std::string::npos) << line;
        EXPECT_EQ(line.find(*data().clioToken()), std::string::npos) << line;
    }
}

TEST_F(TokenTest, LastUpdateDateIsArchivedAndCleared) {
    // A fixed instant with no fractional seconds, so it can be compared exactly after the store
    // round trip.
    const platform::Date when = std::chrono::system_clock::from_time_t(1700000000);
    data().setLastUpdate(when);
    data().saveLastUpdateDate();
    quorvane::testing::resetServiceForTesting();
    EXPECT_EQ(data().lastUpdate(), when);

    // Clearing survives a reset as no date.
    data().resetLastUpdateDate();
    quorvane::testing::resetServiceForTesting();
    EXPECT_FALSE(data().lastUpdate());
    // The defaults still hold a lastUpdate entry stored as bytes, even though it reads back as no
    // date.
    auto stored = platform::UserDefaults::standard().object("lastUpdate");
    ASSERT_TRUE(stored && stored->bytes());
}

}  // namespace
