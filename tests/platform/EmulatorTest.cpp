/*
 * Tests the emulator itself: route matching with and without ".json" and with "*" suffixes,
 * request recording, and numbered faults that reply, drop or stall. They also cover shutdown while
 * requests stall or connections idle, concurrent and kept-alive clients, settings published for
 * regions and the parser, and module registration. The remaining tests cover the OAuth, token and
 * fields rules it imitates. Each test gets a fresh Emulator from the fixture and reaches it over
 * loopback with httplib or the platform net layer. It checks the answers and what the emulator
 * recorded through count() and requests(), and it changes shared emulator state only under
 * emulator.mutex().
 */
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "platform/net/Net.h"
#include "platform/store/Settings.h"
#include "tests/support/Emulator.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/emulator/ContactsModule.h"
#include "tests/support/emulator/FoldersModule.h"

using qv::test::Emulator;
using qv::test::Fault;
using qv::test::RecordedRequest;
using qv::test::Reply;

namespace {

constexpr const char* kWhoAmI = "/api/v4/users/who_am_i";
constexpr const char* kToken = "/oauth/token";
// The exact body of every refused bearer token; the who-am-I test compares it byte for byte.
constexpr const char* kInvalidTokenBody =
    R"({"error":"invalid_token","error_description":"The access token provided is expired, )"
    R"(revoked, malformed or invalid for other reasons."})";

// Waits for something another thread does (not for time to pass); gives up after a while.
template <class Condition>
bool eventually(Condition condition) {
    // Polls every millisecond for at most 20000 tries, roughly 20 seconds plus sleep overshoot,
    // and returns as soon as the condition holds. The final call reports the state after the last
    // sleep.
    for (int i = 0; i < 20000 && !condition(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

class EmulatorTest : public qv::test::QvTest {
  protected:
    httplib::Client client() {
        httplib::Client c("127.0.0.1", emulator.port());
        // A generous read timeout, so a slow answer under sanitizers is not taken for a missing
        // one.
        c.set_read_timeout(std::chrono::seconds(60));
        return c;
    }

    httplib::Result postForm(const std::string& path, const httplib::Params& form) {
        return client().Post(path.c_str(), form);
    }

    // httplib::Params is a multimap, so emplace adds entries rather than replacing them. A form
    // passed in must not already carry client_id or client_secret, which is why the mixed-client
    // case below uses postForm.
    httplib::Result tokenRequest(httplib::Params form, int region = 0) {
        form.emplace("client_id", Emulator::clientId(region));
        form.emplace("client_secret", Emulator::clientSecret(region));
        return postForm(kToken, form);
    }

    // Any method other than GET or POST is sent as PATCH. Bodies are "{}" as JSON, since the
    // routing cases ignore them.
    httplib::Result send(const std::string& method, const std::string& target) {
        if (method == "GET")
            return client().Get(target.c_str());
        if (method == "POST")
            return client().Post(target.c_str(), "{}", "application/json");
        return client().Patch(target.c_str(), "{}", "application/json");
    }

    int whoAmIStatus(const std::string& accessToken) {
        auto result = client().Get(kWhoAmI, {{"Authorization", "Bearer " + accessToken}});
        // -1 stands for no answer at all, which no HTTP status can be.
        return result ? result->status : -1;
    }

    Emulator emulator;
};

// Echoes the path as recorded, which keeps a ".json" suffix, as the recording test shows.
Reply echoPath(const RecordedRequest& request, Emulator&) {
    return Reply::json({{"path", request.path}});
}

struct RouteCase {
    const char* method;
    const char* target;
    int status;
    const char* servedBy;  // the route that answered, empty for none
};

TEST_F(EmulatorTest, MatchesRoutesWithAndWithoutJsonAndBelowPrefixes) {
    emulator.route("GET", "/api/v4/matters", [](const RecordedRequest&, Emulator&) {
        return Reply::json({{"route", "matters"}});
    });
    emulator.route("PATCH", "/api/v4/documents/*", [](const RecordedRequest&, Emulator&) {
        return Reply::json({{"route", "documents"}});
    });
    emulator.route("PATCH", "/api/v4/documents/special/*", [](const RecordedRequest&, Emulator&) {
        return Reply::json({{"route", "special"}});
    });
    // Routes with no "*" match only their exact path, with or without ".json" ("/5" is a 404). A
    // "*" route needs something below its prefix (bare /api/v4/documents is a 404), and the method
    // must match (POST matters is a 404).
    const RouteCase cases[] = {
        {"GET", "/api/v4/matters", 200, "matters"},
        {"GET", "/api/v4/matters.json?fields=id", 200, "matters"},
        {"POST", "/api/v4/matters", 404, ""},
        {"GET", "/api/v4/matters/5", 404, ""},
        {"PATCH", "/api/v4/documents/12.json", 200, "documents"},
        {"PATCH", "/api/v4/documents/special/3", 200, "special"},
        {"PATCH", "/api/v4/documents", 404, ""},
        {"GET", "/api/v4/nothing-here", 404, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        auto result = send(c.method, c.target);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status);
        // Parsed without exceptions, so a body that is not JSON becomes discarded and fails the
        // contains check below instead of throwing.
        auto body = nlohmann::json::parse(result->body, nullptr, false);
        if (*c.servedBy) {
            EXPECT_EQ(body["route"], c.servedBy);
        } else {
            // The service's API error envelope, with both of its members.
            ASSERT_TRUE(body.contains("error")) << result->body;
            EXPECT_TRUE(body["error"]["type"].is_string());
            EXPECT_TRUE(body["error"]["message"].is_string());
        }
    }
    EXPECT_EQ(emulator.count("GET", "/api/v4/matters"), 2u);  // both spellings, not "/5"
}

TEST_F(EmulatorTest, RecordsWhatWasSent) {
    emulator.route("POST", "/api/v4/echo", echoPath);
    // One request that mixes an encoded space, a repeated key, two custom headers and a form body
    // with "+" and "%25", so each recorded field can be checked against what was sent.
    auto result = client().Post("/api/v4/echo.json?query=a%20b&tag=x&tag=y",
                                {{"X-First", "1"}, {"X-Second", "2"}}, "name=J+Doe&note=50%25",
                                "application/x-www-form-urlencoded");
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200);

    auto recorded = emulator.requests("POST", "/api/v4/echo");
    ASSERT_EQ(recorded.size(), 1u);
    const RecordedRequest& r = recorded.front();
    EXPECT_EQ(r.method, "POST");
    // path keeps the ".json" spelling, target and query stay percent-encoded as sent, and param()
    // gives decoded values.
    EXPECT_EQ(r.path, "/api/v4/echo.json");
    EXPECT_EQ(r.target, "/api/v4/echo.json?query=a%20b&tag=x&tag=y");
    EXPECT_EQ(r.query, "query=a%20b&tag=x&tag=y");
    EXPECT_EQ(r.param("query"), "a b");
    EXPECT_EQ(r.params.count("tag"), 2u);
    EXPECT_EQ(r.param("name"), "J Doe");  // form parameters join the query's
    EXPECT_EQ(r.header("x-first"), "1");
    EXPECT_EQ(r.header("X-SECOND"), "2");
    // httplib's server adds REMOTE_ADDR to each request's headers; the recording leaves it out,
    // keeping only what the client sent.
    EXPECT_FALSE(r.hasHeader("REMOTE_ADDR"));
    EXPECT_EQ(r.body, "name=J+Doe&note=50%25");
    auto form = r.form();
    EXPECT_EQ(form.size(), 2u);
    EXPECT_EQ(form.find("note")->second, "50%");
    // The body is a form, so json() gives a discarded value instead of throwing.
    EXPECT_TRUE(r.json().is_discarded());

    emulator.clearRequests();
    EXPECT_TRUE(emulator.requests().empty());
}

// first is the 1-based number of the first request that fails, and count is how many fail, with -1
// for all that follow.
struct FaultCase {
    const char* name;
    int first;
    int count;
    std::vector<int> statuses;  // of requests 1, 2, ...; -1: no answer at all
    bool drop;
};

class EmulatorFaultTest : public EmulatorTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(EmulatorFaultTest, FailsTheNumberedRequests) {
    const FaultCase& c = GetParam();
    emulator.route("GET", "/api/v4/flaky", echoPath);
    Fault fault;
    // A fault either drops the connection or answers with a reply, never both in these cases.
    if (c.drop) {
        fault.dropConnection = true;
    } else {
        fault.reply = Reply{503, "<html>busy</html>", "text/html"};
    }
    emulator.addFault("GET", "/api/v4/flaky", fault, c.first, c.count);
    for (std::size_t i = 0; i < c.statuses.size(); ++i) {
        SCOPED_TRACE("request " + std::to_string(i + 1));
        // The two spellings of the path are one route and share its count.
        auto result = client().Get(i % 2 ? "/api/v4/flaky.json" : "/api/v4/flaky");
        if (c.statuses[i] < 0) {
            EXPECT_FALSE(result);
            continue;
        }
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.statuses[i]);
        if (c.statuses[i] == 503) {
            EXPECT_EQ(result->body, "<html>busy</html>");
        }
    }
    // Every request is counted, including faulted and dropped ones: DropsTheFirstConnection
    // expects 2.
    EXPECT_EQ(emulator.count("GET", "/api/v4/flaky"), c.statuses.size());
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, EmulatorFaultTest,
    testing::Values(FaultCase{"FailsTwiceThenAnswers", 1, 2, {503, 503, 200, 200}, false},
                    FaultCase{"OnlyTheThird", 3, 1, {200, 200, 503, 200}, false},
                    FaultCase{"EveryOneFromTheSecond", 2, -1, {200, 503, 503, 503}, false},
                    FaultCase{"DropsTheFirstConnection", 1, 1, {-1, 200}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A fault added later counts the route's requests from then on; cleared faults answer no more.
TEST_F(EmulatorTest, EachFaultCountsFromItsAddition) {
    emulator.route("GET", "/api/v4/flaky", echoPath);
    // With the default first and count, as the expected statuses show, the fault answers only the
    // next request.
    emulator.addFault("GET", "/api/v4/flaky", Fault{Reply{500, ""}});
    EXPECT_EQ(client().Get("/api/v4/flaky")->status, 500);
    EXPECT_EQ(client().Get("/api/v4/flaky")->status, 200);
    // Added after two requests, so "2" means the second request from now: the fourth overall gets
    // the 502.
    emulator.addFault("GET", "/api/v4/flaky", Fault{Reply{502, ""}}, 2, 1);
    EXPECT_EQ(client().Get("/api/v4/flaky")->status, 200);
    EXPECT_EQ(client().Get("/api/v4/flaky")->status, 502);
    // first 1 with count -1 would fail every later request; only clearFaults ends it here.
    emulator.addFault("GET", "/api/v4/flaky", Fault{Reply{503, ""}}, 1, -1);
    EXPECT_EQ(client().Get("/api/v4/flaky")->status, 503);
    emulator.clearFaults();
    EXPECT_EQ(client().Get("/api/v4/flaky")->status, 200);
}

TEST_F(EmulatorTest, ReleasedStallClosesWithoutAnAnswer) {
    emulator.route("GET", "/api/v4/slow", echoPath);
    // A fault with no reply that holds the request until releaseStalls, as the expectations below
    // show.
    emulator.addFault("GET", "/api/v4/slow", Fault{std::nullopt, true, false});
    // Starts true, so the final check passes only if the thread really stored a failed call.
    std::atomic<bool> answered{true};
    std::thread waiting([&] { answered = static_cast<bool>(client().Get("/api/v4/slow")); });
    // Waits until the request has been recorded, so the release finds it already held.
    ASSERT_TRUE(eventually([&] { return emulator.count("GET", "/api/v4/slow") == 1; }));
    emulator.releaseStalls();
    waiting.join();
    EXPECT_FALSE(answered);
    // Only that one request was held; the next reaches the route.
    auto next = client().Get("/api/v4/slow");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
}

// The destructor frees stalled requests and idle kept-alive connections before it waits for
// the server's threads, so it cannot hang on them.
class EmulatorLifetimeTest : public qv::test::QvTest {};

TEST_F(EmulatorLifetimeTest, DestructorReleasesStalledRequests) {
    std::atomic<bool> answered{true};
    std::thread waiting;
    // Kept outside the block so this kept-alive connection is still open while the emulator is
    // destroyed.
    std::optional<httplib::Client> idle;
    {
        Emulator emulator;
        emulator.addFault("GET", "/stuck", Fault{std::nullopt, true, false}, 1, -1);
        idle.emplace("127.0.0.1", emulator.port());
        idle->set_keep_alive(true);
        // Any answer will do; the point is to leave an idle kept-alive connection the destructor
        // must close.
        ASSERT_TRUE(idle->Get("/keeps-the-connection"));
        const int port = emulator.port();
        // Captures the port rather than the emulator, because the thread outlives the block. The
        // 600-second timeout means only the destructor, not the client, can end this call.
        waiting = std::thread([&answered, port] {
            httplib::Client c("127.0.0.1", port);
            c.set_read_timeout(std::chrono::seconds(600));
            answered = static_cast<bool>(c.Get("/stuck"));
        });
        // Leaving the block runs the destructor while the request is held and the idle connection
        // is open; returning here proves it did not hang.
        ASSERT_TRUE(eventually([&] { return emulator.count("GET", "/stuck") == 1; }));
    }
    waiting.join();
    EXPECT_FALSE(answered);
}

TEST_F(EmulatorTest, ServesManyThreadsAtOnce) {
    emulator.route("GET", "/api/v4/items/*", echoPath);
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    // 8 threads times 25 requests make 200. Each path is distinct: thread 3's request 7 is
    // /api/v4/items/307.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // One client per thread; httplib clients are not shared across threads here.
            auto c = client();
            for (int i = 0; i < 25; ++i) {
                const std::string path = "/api/v4/items/" + std::to_string(t * 100 + i);
                auto result = c.Get(path.c_str());
                // Off the test's thread nothing may throw: a body that is not the echo counts
                // as a miss.
                const auto body =
                    result ? nlohmann::json::parse(result->body, nullptr, false) : nlohmann::json();
                if (result && result->status == 200 && body.is_object() &&
                    body.value("path", "") == path) {
                    ++ok;
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(ok, 200);
    EXPECT_EQ(emulator.count("GET", "/api/v4/items/*"), 200u);
}

// A front end keeps a connection for many requests; so must the emulator, or every few requests
// a client pays for a new connection.
TEST_F(EmulatorTest, KeepsOneConnectionAliveForManyRequests) {
    namespace net = platform::net;
    emulator.route("GET", "/api/v4/items/*", echoPath);
    constexpr int kRequests = 20;
    // A process-wide counter from the net layer; only its growth over the loop is compared.
    const long before = net::connectionsOpenedForTesting();
    for (int i = 0; i < kRequests; ++i) {
        net::Request request;
        request.url = emulator.origin() + "/api/v4/items/" + std::to_string(i);
        net::Result result = net::sendSynchronousRequest(request);
        ASSERT_FALSE(result.error) << result.error->description;
        ASSERT_TRUE(result.response);
        EXPECT_EQ(result.response->status, 200);
    }
    // All 20 requests over a single new connection.
    EXPECT_EQ(net::connectionsOpenedForTesting() - before, 1);
    EXPECT_EQ(emulator.count("GET", "/api/v4/items/*"), static_cast<std::size_t>(kRequests));
}

TEST_F(EmulatorTest, ServesRegionsAndTheParserThroughSettings) {
    using platform::settings::get;
    emulator.serveRegion(1);
    emulator.serveParser();
    // serveRegion(1) publishes the region's hosts, scheme and credentials through settings. Region
    // 0, not served, stays empty.
    EXPECT_EQ(get("region1.host"), emulator.hostAndPort());
    EXPECT_EQ(get("region1.docs_host"), emulator.hostAndPort());
    EXPECT_EQ(get("service.scheme"), "http");
    EXPECT_EQ(get("region1.client_id"), Emulator::clientId(1));
    EXPECT_EQ(get("region1.client_secret"), Emulator::clientSecret(1));
    EXPECT_EQ(get("parser.host"), emulator.hostAndPort());
    EXPECT_EQ(get("parser.scheme"), "http");
    EXPECT_EQ(get("region0.host"), "");
    EXPECT_EQ(emulator.origin(), "http://127.0.0.1:" + std::to_string(emulator.port()));

    // Each credential is 40 alphanumeric characters, and each region's differ.
    for (const std::string& value : {Emulator::clientId(0), Emulator::clientId(1),
                                     Emulator::clientSecret(0), Emulator::clientSecret(1)}) {
        EXPECT_EQ(value.size(), 40u);
        EXPECT_TRUE(std::all_of(value.begin(), value.end(), [](char ch) {
            return std::isalnum(static_cast<unsigned char>(ch));
        })) << value;
    }
    EXPECT_NE(Emulator::clientId(0), Emulator::clientId(1));
    EXPECT_NE(Emulator::clientSecret(0), Emulator::clientSecret(1));
}

TEST_F(EmulatorTest, RegisteredModulesInstallIntoEveryNewEmulator) {
    // Static, so the module is registered once even if the test is repeated in one process. The
    // fixture's emulator was built before registration, so a fresh one is made to receive it.
    static const bool registered = Emulator::registerModule("EmulatorTestProbe", [](Emulator& e) {
        e.route("GET", "/probe", [](const RecordedRequest&, Emulator&) {
            return Reply{200, "probe", "text/plain"};
        });
    });
    ASSERT_TRUE(registered);
    Emulator fresh;
    httplib::Client c("127.0.0.1", fresh.port());
    auto result = c.Get("/probe");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->body, "probe");
}

TEST_F(EmulatorTest, WhoAmIChecksTheBearerToken) {
    // Issued for region 0, the default.
    auto pair = emulator.issueTokens();
    auto accepted = client().Get(kWhoAmI, {{"Authorization", "Bearer " + pair.accessToken}});
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->status, 200);
    auto user = nlohmann::json::parse(accepted->body)["data"];
    EXPECT_TRUE(user["id"].is_number_integer());
    EXPECT_TRUE(user["name"].is_string());
    EXPECT_TRUE(user["email"].is_string());

    emulator.revokeAccessToken(pair.accessToken);
    // Refused: the revoked token, a refresh token used as a bearer, a token without the "Bearer "
    // prefix, and no header at all.
    const httplib::Headers refused[] = {{{"Authorization", "Bearer " + pair.accessToken}},
                                        {{"Authorization", "Bearer " + pair.refreshToken}},
                                        {{"Authorization", pair.accessToken}},
                                        {}};
    for (const auto& headers : refused) {
        auto result = client().Get(kWhoAmI, headers);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 401);
        EXPECT_EQ(result->body, kInvalidTokenBody);
    }
}

// The service's fields rule in every module that takes `fields`: a nested resource without
// braces is its id and etag only, with braces the members named; an unknown field is a 400.
TEST_F(EmulatorTest, EveryModuleTakesFieldsAsTheServiceDoes) {
    auto pair = emulator.issueTokens();
    // Seeds one contact and one folder so the contacts and folders queries have a first record.
    qv::test::contacts::add(emulator, "Ann Client", {"ann@client.example"});
    qv::test::folders::add(emulator, 7001, "Email Attachment");
    const httplib::Headers bearer = {{"Authorization", "Bearer " + pair.accessToken}};
    struct Case {
        const char* target;
        int status;
        const char* member;       // of the first record of "data"; empty for a 400
        nlohmann::json expected;  // that member as answered
    };
    // The client of the first seeded matter, as the braces case expects it answered.
    const nlohmann::json harlow = {{"id", 501}, {"name", "Harlow & Vance LLP"}};
    // %7B and %7D are "{" and "}". Cases cover an unknown field, an unknown nested member and an
    // unclosed brace, each giving 400.
    const Case cases[] = {
        {"/api/v4/matters?fields=id,client", 200, "client", {{"id", 501}, {"etag", "\"501\""}}},
        {"/api/v4/matters?fields=id,client%7Bid,name%7D", 200, "client", harlow},
        {"/api/v4/matters?fields=id,clients", 400, "", nullptr},
        {"/api/v4/matters?fields=id,client%7Bnickname%7D", 400, "", nullptr},
        {"/api/v4/matters?fields=id,client%7Bid", 400, "", nullptr},
        {"/api/v4/contacts?fields=id,email_addresses%7Baddress%7D", 200, "email_addresses",
         nlohmann::json::array({{{"address", "ann@client.example"}}})},
        {"/api/v4/contacts?fields=id,phone", 400, "", nullptr},
        {"/api/v4/folders?matter_id=7001&fields=id,parent",
         200,
         "parent",
         {{"id", 7001}, {"etag", "\"7001\""}}},
        {"/api/v4/folders?matter_id=7001&fields=id,colour", 400, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        auto result = client().Get(c.target, bearer);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status);
        auto body = nlohmann::json::parse(result->body, nullptr, false);
        // Refusals carry only the error envelope, so there is no data to check.
        if (!*c.member) {
            EXPECT_TRUE(body["error"]["message"].is_string()) << result->body;
            continue;
        }
        ASSERT_TRUE(body["data"].is_array() && !body["data"].empty()) << result->body;
        EXPECT_EQ(body["data"][0][c.member], c.expected);
    }
    // A document asked for with an unknown version member is refused, as is one of its own.
    for (const char* fields : {"id,latest_document_version%7Bcolour%7D", "id,colour"}) {
        SCOPED_TRACE(fields);
        auto created =
            client().Post((std::string("/api/v4/documents?fields=") + fields).c_str(), bearer,
                          R"({"data":{"name":"a.pdf","parent":{"type":"Folder","id":5001}}})",
                          "application/json");
        ASSERT_TRUE(created);
        EXPECT_EQ(created->status, 400);
    }
}

TEST_F(EmulatorTest, RefreshGrantIssuesAnAccessTokenInTheServiceMemberOrder) {
    auto pair = emulator.issueTokens();
    auto result =
        tokenRequest({{"grant_type", "refresh_token"}, {"refresh_token", pair.refreshToken}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_TRUE(result->body.starts_with(R"({"token_type":"bearer","access_token":")"))
        << result->body;
    // ordered_json keeps members in the order of the text, so the service's order can be checked.
    auto answer = nlohmann::ordered_json::parse(result->body);
    std::vector<std::string> members;
    for (const auto& item : answer.items())
        members.push_back(item.key());
    EXPECT_EQ(members, (std::vector<std::string>{"token_type", "access_token", "expires_in",
                                                 "refresh_token"}));
    // 604800 seconds is seven days.
    EXPECT_EQ(answer["expires_in"], 604800);
    // The refresh token comes back unchanged rather than replaced.
    EXPECT_EQ(answer["refresh_token"], pair.refreshToken);

    const std::string fresh = answer["access_token"];
    EXPECT_NE(fresh, pair.accessToken);
    EXPECT_EQ(whoAmIStatus(fresh), 200);
    EXPECT_EQ(emulator.tokenRegion(fresh), 0);
}

struct TokenRefusal {
    const char* name;
    httplib::Params form;
    int status;
    const char* error;
};

TEST_F(EmulatorTest, TokenEndpointRefusesBadGrantsAndClients) {
    auto pair = emulator.issueTokens(1);  // obtained by Europe's client
    const TokenRefusal cases[] = {
        {"unknown refresh token",
         {{"grant_type", "refresh_token"}, {"refresh_token", "nope"}},
         400,
         "invalid_grant"},
        {"no refresh token", {{"grant_type", "refresh_token"}}, 400, "invalid_grant"},
        {"another region's token",
         {{"grant_type", "refresh_token"}, {"refresh_token", pair.refreshToken}},
         400,
         "invalid_grant"},
        {"unknown grant", {{"grant_type", "password"}}, 400, "unsupported_grant_type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case uses region 0's client. The third is a valid token from region 1, refused as
        // invalid_grant rather than invalid_client.
        auto result = tokenRequest(c.form, 0);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status);
        auto body = nlohmann::json::parse(result->body);
        EXPECT_EQ(body["error"], c.error);
        EXPECT_TRUE(body["error_description"].is_string());
    }

    // Region 0's id with region 1's secret is no client.
    auto mixed = postForm(kToken, {{"client_id", Emulator::clientId(0)},
                                   {"client_secret", Emulator::clientSecret(1)},
                                   {"grant_type", "refresh_token"},
                                   {"refresh_token", pair.refreshToken}});
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->status, 401);
    EXPECT_EQ(nlohmann::json::parse(mixed->body)["error"], "invalid_client");

    // Europe's own client refreshes it.
    auto own =
        tokenRequest({{"grant_type", "refresh_token"}, {"refresh_token", pair.refreshToken}}, 1);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->status, 200);
}

TEST_F(EmulatorTest, AuthorizationCodeIsExchangedOnce) {
    const std::string redirectUri = "quorvane://oauth/callback";
    httplib::Params query = {{"response_type", "code"},
                             {"client_id", Emulator::clientId(0)},
                             {"redirect_uri", redirectUri},
                             {"state", "st-1"}};
    auto page = client().Get("/oauth/authorize", query, httplib::Headers{});
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 302);
    const std::string location = page->get_header_value("Location");
    const std::string prefix = redirectUri + "?code=";
    ASSERT_TRUE(location.starts_with(prefix)) << location;
    // (This client library percent-decodes header values, so the state is a plain one.)
    const std::string stateSuffix = "&state=st-1";
    ASSERT_TRUE(location.ends_with(stateSuffix)) << location;
    const std::string code =
        location.substr(prefix.size(), location.size() - prefix.size() - stateSuffix.size());

    const httplib::Params wrongUri = {{"grant_type", "authorization_code"},
                                      {"code", code},
                                      {"redirect_uri", "quorvane://elsewhere"}};
    // A wrong redirect_uri is refused without using up the code, since the exchange below still
    // succeeds.
    EXPECT_EQ(tokenRequest(wrongUri)->status, 400);

    const httplib::Params exchange = {
        {"grant_type", "authorization_code"}, {"code", code}, {"redirect_uri", redirectUri}};
    auto first = tokenRequest(exchange);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200);
    auto tokens = nlohmann::json::parse(first->body);
    EXPECT_EQ(whoAmIStatus(tokens["access_token"]), 200);
    EXPECT_TRUE(emulator.isRefreshTokenValid(tokens["refresh_token"]));

    auto second = tokenRequest(exchange);
    ASSERT_TRUE(second);
    // The code was spent by the first exchange, so a repeat is invalid_grant.
    EXPECT_EQ(second->status, 400);
    EXPECT_EQ(nlohmann::json::parse(second->body)["error"], "invalid_grant");
}

TEST_F(EmulatorTest, AuthorizationPageCanRefuse) {
    {
        // Under the mutex because the server's threads read this flag.
        std::lock_guard lock(emulator.mutex());
        emulator.state()["oauth"]["deny"] = true;
    }
    auto page = client().Get("/oauth/authorize",
                             {{"response_type", "code"},
                              {"client_id", Emulator::clientId(1)},
                              {"redirect_uri", "quorvane://cb"},
                              {"state", "42"}},
                             httplib::Headers{});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 302);
    EXPECT_EQ(page->get_header_value("Location"), "quorvane://cb?error=access_denied&state=42");
}

TEST_F(EmulatorTest, DeauthorizeRevokesTheToken) {
    auto pair = emulator.issueTokens();
    // Only the access token is revoked; the refresh token stays valid.
    auto result = postForm("/oauth/deauthorize", {{"token", pair.accessToken}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_TRUE(result->body.empty());
    EXPECT_EQ(whoAmIStatus(pair.accessToken), 401);
    EXPECT_TRUE(emulator.isRefreshTokenValid(pair.refreshToken));
}

}  // namespace
