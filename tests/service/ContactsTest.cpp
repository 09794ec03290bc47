/*
 * Checks how the service client finds contacts and users by email address and how it creates a
 * contact, all against the emulated service. SetUp signs in and seeds two contacts, Jane with one
 * address and Bob with two. Each test calls the client, then reads back the requests the emulator
 * recorded and compares their queries, headers, bodies and the client's results. Faults queued on
 * the emulator replace its normal answers to reach the failure paths. Recorded requests and faults
 * last across calls within a test, so the table loops clear them before each case.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/log/Log.h"
#include "tests/service/ServiceTestFixture.h"
#include "tests/support/emulator/ContactsModule.h"

using nlohmann::json;
using qv::test::Fault;
using qv::test::Reply;

namespace {

// Path of the contact collection; the tests use it both to count requests and to match recorded
// requests.
constexpr const char* kContacts = "/api/v4/contacts";

class ContactsTest : public qv::test::ServiceTest {
  protected:
    // The base setup must run first so the emulator exists before signing in. The identifiers that
    // add returns are kept so expected references can be built from them.
    void SetUp() override {
        ServiceTest::SetUp();
        signIn();
        jane = qv::test::contacts::add(emulator, "Jane Roe", {"jane@example.com"});
        bob = qv::test::contacts::add(emulator, "Bob Poe", {"bob@example.org", "b.poe@home.net"});
    }

    // The query values of every contact search the emulator received, in order.
    std::vector<std::string> queries() const {
        std::vector<std::string> out;
        // Each recorded contact GET is dereferenced for its query parameter without a check, so
        // every such request is expected to carry one.
        for (const auto& r : emulator.requests("GET", kContacts))
            out.push_back(*r.param("query"));
        return out;
    }

    // Gives the object form in which findSender and findReseivers report a matched contact, for
    // example reference(jane) is {"id": jane, "type": "Contact"}.
    static json reference(std::int64_t id) {
        // Identifiers are JSON integers, as the service's schema has them.
        return {{"id", id}, {"type", "Contact"}};
    }

    // Hold the emulator's identifiers for the seeded contacts; they are 0 only until SetUp runs.
    std::int64_t jane = 0;
    std::int64_t bob = 0;
};

TEST_F(ContactsTest, SenderAddressIsCutFromTheCorrespondentText) {
    struct Case {
        std::string text;
        std::string query;
        bool found;
    };
    const std::vector<Case> cases = {
        {"Jane Roe <jane@example.com>", "jane@example.com", true},
        {"jane@example.com", "jane@example.com", true},
        {"\"Roe, Jane\" <JANE@example.com>", "JANE@example.com", true},
        // The last character goes whatever it is; the shortened address is no exact match.
        {"Jane <jane@example.com", "jane@example.co", false},
        {"Jane <jane@example.com> ", "jane@example.com>", false},
        {"A <b <jane@example.com>", "b <jane@example.com", false},
        {"nobody@example.com", "nobody@example.com", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Cleared for each case so that queries() sees only this case's search.
        emulator.clearRequests();
        auto found = client().findSender(c.text);
        // Exactly one search per text, even when nothing is found.
        EXPECT_EQ(queries(), std::vector<std::string>{c.query});
        if (c.found)
            EXPECT_EQ(found, json::array({reference(jane)}));
        else
            EXPECT_FALSE(found);
    }
}

// Neither a missing sender nor a text whose '<' is its last character leaves an address, so no
// request reaches the contacts collection.
TEST_F(ContactsTest, AbsentSenderAndTrailingBracketLookUpNothing) {
    EXPECT_FALSE(client().findSender(std::nullopt));
    EXPECT_FALSE(client().findSender(std::string("Jane Roe <")));
    EXPECT_EQ(emulator.count("GET", kContacts), 0u);
}

// Receiver text is split only at a comma followed by a blank; "a,b" stays one piece and finds
// nothing. Each piece costs one search and one "finding next receiver" log line. Results keep
// duplicates, so Jane listed twice gives two references. In the table, ids 1 and 2 stand for jane
// and bob.
TEST_F(ContactsTest, ReceiversAreSplitAtCommaBlankOnly) {
    struct Case {
        std::optional<std::string> text;
        std::vector<std::string> queries;
        std::vector<std::int64_t> ids;
    };
    const std::vector<Case> cases = {
        {"jane@example.com, Bob <bob@example.org>",
         {"jane@example.com", "bob@example.org"},
         {1, 2}},
        {"jane@example.com,bob@example.org", {"jane@example.com,bob@example.org"}, {}},
        // An empty piece is searched with an empty query: every contact is listed, none has
        // the empty address.
        {"bob@example.org, ", {"bob@example.org", ""}, {2}},
        {"", {""}, {}},
        {"jane@example.com, stranger@example.com, jane@example.com",
         {"jane@example.com", "stranger@example.com", "jane@example.com"},
         {1, 1}},
        {std::nullopt, {}, {}},
    };
    for (const auto& c : cases) {
        // An absent text gets a label so the trace still names the case.
        SCOPED_TRACE(c.text.value_or("(absent)"));
        emulator.clearRequests();
        // Created inside the loop so that only this case's log lines are counted.
        platform::log::Capture log;
        json receivers = client().findReseivers(c.text);
        EXPECT_EQ(queries(), c.queries);
        json expected = json::array();
        for (auto which : c.ids)
            expected.push_back(reference(which == 1 ? jane : bob));
        EXPECT_EQ(receivers, expected);
        // One log line per piece searched; absent text searches nothing and logs nothing.
        EXPECT_EQ(log.count("finding next receiver"), c.queries.size());
    }
}

// The address is percent-encoded in the query, including the apostrophe, plus, blank, at sign,
// slash and both UTF-8 bytes of é. The comma and braces of the fields parameter are encoded as
// well.
TEST_F(ContactsTest, SearchRequestCarriesTheEscapedAddressAndTheHeaders) {
    // Signs in again to get the current token pair, whose access token the search must carry.
    auto pair = signIn();
    client().contactIDForEmail("o'neil+tag @example.com/é");
    auto requests = emulator.requests("GET", kContacts);
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    // The search asks for the addresses, which the service leaves out unless asked.
    EXPECT_EQ(r.query,
              "query=o%27neil%2Btag%20%40example.com%2F%C3%A9&fields=id%2Cemail_addresses%7B"
              "address%7D");
    EXPECT_EQ(r.header("Accept"), "application/json, text/javascript");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("Authorization"), "Bearer " + pair.accessToken);
    // A GET search sends no body.
    EXPECT_TRUE(r.body.empty());
}

// Each case replaces every contacts answer and states what contactIDForEmail returns. Per the
// table, the first contact with an address equal to the searched one, ignoring case, wins. An id
// given as text ("77") and one given as a number (12) both come back as text. An error status with
// a usable body still yields its id. Malformed data, HTML, an empty body, a refused token and a
// dropped connection yield none.
TEST_F(ContactsTest, SearchAnswersThatGiveNoContact) {
    struct Case {
        const char* what;
        Fault fault;
        std::optional<std::string> id;
    };
    // Builds a fault that answers with the given status, body and content type.
    auto reply = [](int status, std::string body, std::string type = "application/json") {
        return Fault{Reply{status, std::move(body), std::move(type), {}}};
    };
    Fault drop;
    drop.dropConnection = true;
    const std::vector<Case> cases = {
        {"first of several",
         reply(200, R"({"data":[{"id":"77","email_addresses":[{"address":"jane@example.com"}]},)"
                    R"({"id":78,"email_addresses":[{"address":"jane@example.com"}]}]})"),
         "77"},
        {"first exact match, ignoring case",
         reply(
             200,
             R"({"data":[{"id":5,"email_addresses":[{"address":"jane@example.com.evil"}]},)"
             R"({"id":6,"email_addresses":[{"address":"x@y.z"},{"address":"Jane@Example.COM"}]}]})"),
         "6"},
        {"only resembling addresses",
         reply(200, R"({"data":[{"id":5,"email_addresses":[{"address":"ajane@example.com"}]}]})"),
         std::nullopt},
        {"contact without addresses", reply(200, R"({"data":[{"id":5}]})"), std::nullopt},
        {"number id under an error status",
         reply(500, R"({"data":[{"id":12,"email_addresses":[{"address":"jane@example.com"}]}]})"),
         "12"},
        {"empty list", reply(200, R"({"data":[]})"), std::nullopt},
        {"no data", reply(200, R"({"meta":{}})"), std::nullopt},
        {"record without id", reply(200, R"({"data":[{"name":"x"}]})"), std::nullopt},
        {"top-level list", reply(200, R"([{"id":1}])"), std::nullopt},
        {"html page", reply(502, "<html><body>Bad gateway</body></html>", "text/html"),
         std::nullopt},
        {"empty body", reply(200, ""), std::nullopt},
        {"refused token", Fault{Reply::json({{"error", "invalid_token"}}, 401)}, std::nullopt},
        {"dropped connection", drop, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        emulator.clearFaults();
        // Every request: the transport retries a dropped connection that it had reused.
        emulator.addFault("GET", kContacts, c.fault, 1, -1);
        EXPECT_EQ(client().contactIDForEmail("jane@example.com"), c.id);
    }
    // With the faults cleared the seeded answers return, and Jane's id comes back as the decimal
    // text of her number.
    emulator.clearFaults();
    EXPECT_EQ(client().contactIDForEmail("jane@example.com"), std::to_string(jane));
}

// User lookups query the users collection with only the encoded address, with no fields parameter,
// and never touch contacts. An address that belongs only to a contact gives no user.
TEST_F(ContactsTest, UserSearchUsesTheUsersCollection) {
    auto user = qv::test::contacts::addUser(emulator, "Ann Lee", "ann@firm.example");
    EXPECT_EQ(client().userIDForEmail("ann@firm.example"), std::to_string(user));
    EXPECT_FALSE(client().userIDForEmail("jane@example.com"));
    auto requests = emulator.requests("GET", "/api/v4/users");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].query, "query=ann%40firm.example");
    EXPECT_EQ(emulator.count("GET", kContacts), 0u);
}

// Creation posts one Person whose last name is "undefined" and whose only address is the default
// one, named "Other". The returned id is a JSON integer, and its dumped text is what a later
// search returns. A 422 error answer makes creation return no id.
TEST_F(ContactsTest, NewContactIsAPersonWithOneDefaultAddress) {
    auto pair = signIn();
    auto id = client().makeNewContactWith("new.client@example.com");
    ASSERT_TRUE(id);
    EXPECT_TRUE(id->is_number_integer());

    auto requests = emulator.requests("POST", kContacts);
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.body,
              R"({"data":{"email_addresses":[{"address":"new.client@example.com",)"
              R"("default_email":true,"name":"Other"}],"last_name":"undefined","type":"Person"}})");
    EXPECT_EQ(r.header("Authorization"), "Bearer " + pair.accessToken);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_TRUE(r.hasHeader("User-Agent"));
    EXPECT_TRUE(r.hasHeader("Accept-Language"));

    // The new contact is found by the next search.
    EXPECT_EQ(client().contactIDForEmail("new.client@example.com"), id->dump());

    emulator.addFault("POST", kContacts,
                      Fault{Reply::apiError(422, "ArgumentError", "last_name is invalid")});
    EXPECT_FALSE(client().makeNewContactWith("other@example.com"));
}

}  // namespace
