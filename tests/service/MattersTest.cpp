/*
 * Exercises the matter search path of the API manager against the emulator. It covers how query
 * texts are escaped and how each JSON element becomes a Matter with placeholder defaults. It also
 * covers how a reply becomes a MatterPage holding search text, matters and next address, and how
 * paging follows the server's next address unchanged. Requests go through the shared base client
 * and the fixture's await, which starts a request with a completion, runs the dispatch loop until
 * that completion fires and expects exactly one call. Emulator faults, routes and state shape the
 * replies; recorded requests are then read back to check targets, raw query pairs and headers.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text/Text.h"
#include "service/Matter.h"
#include "tests/service/ServiceTestFixture.h"

using qv::test::Emulator;
using qv::test::Fault;
using qv::test::RecordedRequest;
using qv::test::Reply;

namespace {

// The field list each search must send; the search test percent-encodes its commas and braces
// itself to build the expected raw value.
constexpr const char* kFields =
    "id,client{id,name},display_number,description,status,open_date,close_date,pending_date,"
    "location,"
    "client_reference,responsible_attorney,originating_attorney,practice_area,billable,"
    "maildrop_address,created_at,updated_at,custom_field_values";

// The raw (still escaped) value of each name in a query text.
std::map<std::string, std::string> rawPairs(const std::string& query) {
    std::map<std::string, std::string> pairs;
    std::size_t start = 0;
    // The <= bound also handles a final empty piece. Pieces without '=' are skipped, and a
    // repeated name keeps its last value: "a=1&b&a=2" gives {a: "2"}. An empty query gives an
    // empty map.
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        std::string piece = query.substr(start, end - start);
        std::size_t eq = piece.find('=');
        if (eq != std::string::npos)
            pairs[piece.substr(0, eq)] = piece.substr(eq + 1);
        start = end + 1;
    }
    return pairs;
}

std::string pathAndQuery(const std::string& address) {
    std::size_t scheme = address.find("://");
    return address.substr(address.find('/', scheme == std::string::npos ? 0 : scheme + 3));
}

// One completion's call, as seen by the test.
struct Answered {
    VZQApiManager::MatterPage page;
    // Defaults to true, so the empty Answered returned on a timeout is never taken for an
    // off-main-thread call.
    bool onMainThread = true;
};

class MattersTest : public qv::test::ServiceTest {
  protected:
    // The base client: no retries, so a failure reaches the completion.
    static VZQApiManager& base() { return VZQApiManager::sharedInstance(); }

    // The completion may run on another thread, so calls are collected under a mutex and runUntil
    // polls under the same lock. If runUntil returns false, both expectations fail and an empty
    // page is returned, so the caller's own assertions report what is missing.
    Answered await(const std::function<void(VZQApiManager::MattersCompletion)>& start) {
        std::mutex mutex;
        std::vector<Answered> calls;
        start([&](VZQApiManager::MatterPage page) {
            std::lock_guard lock(mutex);
            calls.push_back({std::move(page), platform::dispatch::isMainThread()});
        });
        EXPECT_TRUE(platform::dispatch::runUntil([&] {
            std::lock_guard lock(mutex);
            return !calls.empty();
        }));
        std::lock_guard lock(mutex);
        EXPECT_EQ(calls.size(), 1u);
        return calls.empty() ? Answered{} : calls.front();
    }

    // opened adds status=open to the query, as the query test checks.
    Answered search(const std::string& text, bool opened = false) {
        return await([&](auto completion) {
            base().downloadMattersWithSearchString(text, opened, std::move(completion));
        });
    }

    // text labels the page and need not match the query inside the address.
    Answered nextPage(const std::string& address, const std::string& text) {
        return await([&](auto completion) {
            base().downloadNextPageMatters(address, text, std::move(completion));
        });
    }

    void setPageSize(int size) {
        // The emulator's state is shared with its request handling, hence its lock.
        std::lock_guard lock(emulator.mutex());
        emulator.state()["matterPageSize"] = size;
    }

    // Seeded matters that a page may show: those with a mail-drop address.
    std::size_t fileableMatters(bool openOnly) {
        std::lock_guard lock(emulator.mutex());
        std::size_t count = 0;
        for (const auto& matter : emulator.state()["matters"]) {
            // The null default makes a missing address count like a null one; only a string
            // counts, and openOnly requires a status of exactly "Open".
            if (matter.value("maildrop_address", nlohmann::json()).is_string() &&
                (!openOnly || matter.value("status", "") == "Open"))
                ++count;
        }
        return count;
    }
};

TEST_F(MattersTest, QueryTextsEscapeEveryNameAndValue) {
    // An empty input gives an empty text. The characters ~ - . _ pass through, while space, '&',
    // '=', '/' and '+' are percent-encoded with uppercase hex, and pairs are joined by '&'.
    EXPECT_EQ(VZQApiManager::p_stringForDictionaryOfHttpRequestParams({}), "");
    EXPECT_EQ(VZQApiManager::p_stringForDictionaryOfHttpRequestParams(
                  {{"a b", "c&d=e"}, {"\xC3\xA9t\xC3\xA9", "~-._/+\x0F"}}),
              "a%20b=c%26d%3De&%C3%A9t%C3%A9=~-._%2F%2B%0F");
}

// The search text is the only user value in the query; the other pairs are fields and, when opened
// is set, status=open.
TEST_F(MattersTest, SearchSendsItsTextAsTheOneQueryValue) {
    struct Case {
        std::string text;
        bool opened;
        std::string rawQuery;
    };
    const Case cases[] = {
        {"Harlow", true, "Harlow"},
        {"Okafor", false, "Okafor"},
        {"a&b=c d", true, "a%26b%3Dc%20d"},
        {"", false, ""},
        {"Caf\xC3\xA9 #1?", true, "Caf%C3%A9%20%231%3F"},
    };
    // Expected raw fields value: commas and braces are percent-encoded, and every other character
    // is kept as given.
    std::string fields = kFields;
    std::string escapedFields;
    for (char c : fields)
        escapedFields += c == ','   ? std::string("%2C")
                         : c == '{' ? std::string("%7B")
                         : c == '}' ? std::string("%7D")
                                    : std::string(1, c);

    auto pair = signIn();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        emulator.clearRequests();
        Answered answer = search(c.text, c.opened);
        EXPECT_EQ(answer.page.searchString, c.text);
        ASSERT_TRUE(answer.page.matters);

        auto requests = emulator.requests("GET", "/api/v4/matters");
        ASSERT_EQ(requests.size(), 1u);
        const RecordedRequest& r = requests[0];
        auto pairs = rawPairs(r.query);
        std::map<std::string, std::string> expected = {{"query", c.rawQuery},
                                                       {"fields", escapedFields}};
        if (c.opened)
            expected["status"] = "open";
        EXPECT_EQ(pairs, expected) << r.query;
        // An empty text still sends the query name with an empty value rather than leaving it out.
        if (c.text.empty()) {
            EXPECT_NE(("&" + r.query + "&").find("&query=&"), std::string::npos) << r.query;
        }
        // param gives the decoded value, which must equal the text; the raw pairs above check the
        // encoding itself.
        EXPECT_EQ(r.param("query"), c.text);
        EXPECT_EQ(r.header("Accept"), "application/json, text/javascript");
        EXPECT_EQ(r.header("Authorization"), "Bearer " + pair.accessToken);
        EXPECT_TRUE(r.body.empty());
    }
}

// description() puts four fields between braces, each after a CR and eight spaces; the id and the
// open flag are not shown.
TEST_F(MattersTest, MatterHasItsKeyAndSixLineDescription) {
    EXPECT_EQ(Matter::primaryKey(), "matterID");
    Matter matter;
    matter.setMatterNumber("00012-Harl");
    matter.setMatterDescription("Lease dispute");
    matter.setClientName("Harlow & Vance LLP");
    matter.setEmail("m1@maildrop.clio.com");
    matter.setMatterID(1001);
    matter.setOpen(true);
    EXPECT_EQ(matter.description(),
              "{\r        matterNumber: 00012-Harl,\r        matterDescription: Lease dispute,\r"
              "        clientName: Harlow & Vance LLP,\r        email: m1@maildrop.clio.com\r}");
}

TEST_F(MattersTest, ConversionAppliesDefaultsAndDropsMattersWithoutMailDrop) {
    struct Expected {
        std::string number, description, client, email;
        std::int64_t id;
        bool open;
    };
    struct Case {
        const char* name;
        const char* element;
        std::optional<Expected> expected;  // none: dropped
    };
    const char* full = R"("id":7,"display_number":"N7","description":"D7",)"
                       R"("client":{"id":3,"name":"C3"},"maildrop_address":"m7@drop")";
    auto with = [&](const char* more) { return std::string("{") + full + more + "}"; };
    // One element varied only in its status: a text status counts as open only when it is exactly
    // "Open", while a missing, null or non-text status keeps the default, open.
    const std::string open = with(R"(,"status":"Open")");
    const std::string closed = with(R"(,"status":"Closed")");
    const std::string pending = with(R"(,"status":"Pending")");
    const std::string lower = with(R"(,"status":"open")");
    const std::string nullStatus = with(R"(,"status":null)");
    const std::string noStatus = with("");
    const std::string numberStatus = with(R"(,"status":1)");
    const Expected base{"N7", "D7", "C3", "m7@drop", 7, true};
    auto but = [&](auto change) {
        Expected e = base;
        change(e);
        return std::optional<Expected>(e);
    };
    // Elements without a string maildrop_address, and elements that are not objects, are dropped.
    // Any other missing, null or mistyped member takes its placeholder, and a missing id becomes
    // 0. 9007199254740993 is 2^53 + 1, which a double cannot hold, so it survives only if it is
    // read as an integer.
    const Case cases[] = {
        {"open", open.c_str(), base},
        {"closed", closed.c_str(), but([](Expected& e) { e.open = false; })},
        {"pending", pending.c_str(), but([](Expected& e) { e.open = false; })},
        {"lower-case open", lower.c_str(), but([](Expected& e) { e.open = false; })},
        {"null status", nullStatus.c_str(), base},
        {"no status", noStatus.c_str(), base},
        {"status not a text", numberStatus.c_str(), base},
        {"mail-drop null", R"({"id":1,"display_number":"N","maildrop_address":null})", {}},
        {"mail-drop missing", R"({"id":1,"display_number":"N","description":"D"})", {}},
        {"mail-drop not a text", R"({"id":1,"maildrop_address":42})", {}},
        {"only mail-drop", R"({"maildrop_address":"m@drop"})",
         Expected{"<Unknown matter number>", "<Empty description>", "<Empty client name>", "m@drop",
                  0, true}},
        {"client null",
         R"({"id":2,"display_number":"N2","description":"D2","client":null,)"
         R"("maildrop_address":"m2@drop","status":"Closed"})",
         Expected{"N2", "D2", "<Empty client name>", "m2@drop", 2, false}},
        {"client without name",
         R"({"id":2,"display_number":"N2","client":{"id":9},)"
         R"("maildrop_address":"m2@drop"})",
         Expected{"N2", "<Empty description>", "<Empty client name>", "m2@drop", 2, true}},
        {"client not an object",
         R"({"id":2,"client":"C","maildrop_address":"m2@drop",)"
         R"("description":"D2"})",
         Expected{"<Unknown matter number>", "D2", "<Empty client name>", "m2@drop", 2, true}},
        {"null members",
         R"({"id":null,"display_number":null,"description":null,)"
         R"("client":{"name":null},"maildrop_address":"m@drop"})",
         Expected{"<Unknown matter number>", "<Empty description>", "<Empty client name>", "m@drop",
                  0, true}},
        {"large identifier", R"({"id":9007199254740993,"maildrop_address":"m@drop"})",
         Expected{"<Unknown matter number>", "<Empty description>", "<Empty client name>", "m@drop",
                  9007199254740993LL, true}},
        {"null element", "null", {}},
        {"element not an object", R"(["id",1])", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each element is wrapped in a one-item array, because the parser takes only lists.
        auto list = nlohmann::json::array({nlohmann::json::parse(c.element)});
        auto records = VZQApiManager::parseMattersFromDictionary(&list);
        if (!c.expected) {
            EXPECT_TRUE(records.empty());
            continue;
        }
        ASSERT_EQ(records.size(), 1u);
        const Matter& m = records[0];
        EXPECT_EQ(m.matterNumber(), c.expected->number);
        EXPECT_EQ(m.matterDescription(), c.expected->description);
        EXPECT_EQ(m.clientName(), c.expected->client);
        EXPECT_EQ(m.email(), c.expected->email);
        EXPECT_EQ(m.matterID(), c.expected->id);
        EXPECT_EQ(m.open(), c.expected->open);
    }
}

TEST_F(MattersTest, ConversionKeepsTheAnswersOrderAndTakesOnlyLists) {
    // The entries without an address and the null leave no gap: 3 and 5 come back in answer order.
    // A null pointer or any non-array value gives nothing, even an object that would be a valid
    // element.
    auto list = nlohmann::json::parse(R"([{"id":3,"maildrop_address":"a"},{"id":4},null,
                                          {"id":5,"maildrop_address":"c"}])");
    auto records = VZQApiManager::parseMattersFromDictionary(&list);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].matterID(), 3);
    EXPECT_EQ(records[1].matterID(), 5);

    EXPECT_TRUE(VZQApiManager::parseMattersFromDictionary(nullptr).empty());
    for (const char* notAList : {"null", R"({"id":3,"maildrop_address":"a"})", "\"x\"", "{}"}) {
        auto value = nlohmann::json::parse(notAList);
        EXPECT_TRUE(VZQApiManager::parseMattersFromDictionary(&value).empty()) << notAList;
    }
}

// Completions run off the main thread. A dropped connection or an empty body gives a page with no
// values at all. Any other reply keeps the search text and a matter list, empty unless the body is
// an object with a data array, plus a next address only when meta.paging.next is a text. The HTTP
// status is ignored: a 422 carrying data still yields two matters and the next address.
TEST_F(MattersTest, AnswersAreReadOffTheMainThreadAsTheFailureTableSays) {
    const std::string matter =
        R"({"id":11,"display_number":"N11","maildrop_address":"m11@drop","status":"Open"})";
    struct Case {
        const char* name;
        Fault fault;
        bool absent;          // all three values absent
        std::size_t matters;  // otherwise: the page's size
        std::optional<std::string> next;
    };
    auto reply = [](int status, std::string body, std::string type = "application/json") {
        Fault fault;
        fault.reply = Reply{status, std::move(body), std::move(type), {}};
        return fault;
    };
    Fault dropped;
    dropped.dropConnection = true;
    const Case cases[] = {
        {"connection dropped", dropped, true, 0, {}},
        {"no data", reply(200, ""), true, 0, {}},
        {"no data with an error status", reply(500, ""), true, 0, {}},
        {"not JSON", reply(200, "<html>busy</html>", "text/html"), false, 0, {}},
        {"top level a list", reply(200, "[" + matter + "]"), false, 0, {}},
        {"error envelope",
         reply(404, R"({"error":{"type":"NotFound","message":"x"}})"),
         false,
         0,
         {}},
        {"data not a list", reply(200, R"({"data":)" + matter + "}"), false, 0, {}},
        {"no meta", reply(200, R"({"data":[)" + matter + "]}"), false, 1, {}},
        {"meta not an object",
         reply(200, R"({"data":[)" + matter + R"(],"meta":[{"paging":{"next":"x"}}]})"),
         false,
         1,
         {}},
        {"paging without next",
         reply(200, R"({"data":[)" + matter + R"(],"meta":{"paging":{"previous":"p"}}})"),
         false,
         1,
         {}},
        {"paging not an object",
         reply(200, R"({"data":[)" + matter + R"(],"meta":{"paging":"https://h/next"}})"),
         false,
         1,
         {}},
        {"next not a text",
         reply(200, R"({"data":[)" + matter + R"(],"meta":{"paging":{"next":5}}})"),
         false,
         1,
         {}},
        {"next null",
         reply(200, R"({"data":[)" + matter + R"(],"meta":{"paging":{"next":null}}})"),
         false,
         1,
         {}},
        {"next given, error status",
         reply(422, R"({"data":[)" + matter + R"(,)" + matter +
                        R"(],"meta":{"paging":{"next":"https://h/api/v4/matters?page_token=z"}}})"),
         false, 2, "https://h/api/v4/matters?page_token=z"},
    };
    signIn();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emulator.clearFaults();
        emulator.addFault("GET", "/api/v4/matters", c.fault);
        Answered answer = search("N11");
        EXPECT_FALSE(answer.onMainThread);
        if (c.absent) {
            EXPECT_FALSE(answer.page.searchString);
            EXPECT_FALSE(answer.page.matters);
            EXPECT_FALSE(answer.page.nextPage);
            continue;
        }
        EXPECT_EQ(answer.page.searchString, "N11");
        ASSERT_TRUE(answer.page.matters);
        EXPECT_EQ(answer.page.matters->size(), c.matters);
        EXPECT_EQ(answer.page.nextPage, c.next);
    }
}

TEST_F(MattersTest, RefusedTokenGivesAnEmptyPage) {
    // The token is made known, then revoked, then stored as the client token, so the search is
    // sent with it and refused.
    emulator.acceptAccessToken("stale");
    emulator.revokeAccessToken("stale");
    data().setClioToken(std::string("stale"));
    Answered answer = search("Harlow");
    // A refusal still yields a page: the search text is kept, the matter list is empty and there
    // is no next address.
    EXPECT_EQ(answer.page.searchString, "Harlow");
    ASSERT_TRUE(answer.page.matters);
    EXPECT_TRUE(answer.page.matters->empty());
    EXPECT_FALSE(answer.page.nextPage);
}

// With pages of 4, following next until it is absent must collect every seeded matter with a
// mail-drop address, only open ones when opened is set. Each follow-up request's target must equal
// the next address's path and query exactly.
TEST_F(MattersTest, PagesFollowTheNextAddressUnchangedToTheLastPage) {
    signIn();
    setPageSize(4);
    for (bool opened : {false, true}) {
        SCOPED_TRACE(opened);
        emulator.clearRequests();
        Answered page = search("", opened);
        std::vector<Matter> all;
        std::vector<std::string> addresses;
        while (true) {
            ASSERT_TRUE(page.page.matters);
            EXPECT_EQ(page.page.searchString, "");
            all.insert(all.end(), page.page.matters->begin(), page.page.matters->end());
            if (!page.page.nextPage)
                break;
            addresses.push_back(*page.page.nextPage);
            // Stops an endless chain of next addresses.
            ASSERT_LT(addresses.size(), 20u);
            page = nextPage(*page.page.nextPage, "");
        }
        // At least four follow-ups unfiltered and at least one for open matters only; these bounds
        // rest on the emulator's seeded counts and the page size of 4.
        EXPECT_GE(addresses.size(), opened ? 1u : 4u);
        EXPECT_EQ(all.size(), fileableMatters(opened));
        for (const Matter& m : all) {
            if (opened) {
                EXPECT_TRUE(m.open()) << m.description();
            }
            EXPECT_FALSE(m.email().empty());
        }
        auto requests = emulator.requests("GET", "/api/v4/matters");
        ASSERT_EQ(requests.size(), addresses.size() + 1);
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            // requests[0] is the first search; request i+1 is the fetch of address i.
            EXPECT_EQ(requests[i + 1].target, pathAndQuery(addresses[i]));
            EXPECT_EQ(requests[i + 1].header("Accept"), "application/json, text/javascript");
        }
    }
}

TEST_F(MattersTest, NextPageIsRequestedExactlyAsGivenAndCarriesTheCallersText) {
    signIn();
    setPageSize(3);
    // The address carries its own query, a lowercase escape and an unknown parameter; the request
    // target must keep all of them exactly.
    const std::string address = emulator.origin() +
                                "/api/v4/matters.json?fields=id%2Cclient%7Bid%2Cname%7D%2C"
                                "maildrop_address"
                                "&query=Harlow%20%26%20Vance&page_token=mc2&extra=%7e";
    Answered answer = nextPage(address, "typed text");
    // The page carries the caller's text, not the query inside the address.
    EXPECT_EQ(answer.page.searchString, "typed text");
    ASSERT_TRUE(answer.page.matters);
    // The address's query names this client, so every matter returned must belong to it.
    for (const Matter& m : *answer.page.matters)
        EXPECT_EQ(m.clientName(), "Harlow & Vance LLP");
    auto requests = emulator.requests("GET", "/api/v4/matters");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, pathAndQuery(address));
}

TEST_F(MattersTest, SearchMatchesClientNumberAndDescription) {
    signIn();
    // 200 per page, so one page holds every match. Each text targets a different field, and
    // lowercase texts must match capitalised values.
    setPageSize(200);
    struct Case {
        const char* text;
        std::function<bool(const Matter&)> matches;
    };
    const Case cases[] = {
        {"vance", [](const Matter& m) { return m.clientName() == "Harlow & Vance LLP"; }},
        {"00015", [](const Matter& m) { return m.matterNumber().starts_with("00015"); }},
        {"lease", [](const Matter& m) { return m.matterDescription().starts_with("Lease"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Answered answer = search(c.text);
        ASSERT_TRUE(answer.page.matters);
        EXPECT_FALSE(answer.page.matters->empty());
        for (const Matter& m : *answer.page.matters)
            EXPECT_TRUE(c.matches(m)) << m.description();
    }
}

// Two searches in flight: the route holds "slow" until it is released, so "fast" completes first,
// and each page carries its own text and its own matter. The release waits for the first arrival,
// proving the fast completion was not queued behind the slow one.
TEST_F(MattersTest, TwoSearchesAtOnceEachAnswerTheirOwnInArrivalOrder) {
    signIn();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Answers one matter whose id is the text's length and whose number is the text; wait_for caps
    // the hold at 20 seconds.
    emulator.route("GET", "/api/v4/matters", [released](const RecordedRequest& r, Emulator&) {
        const std::string text = r.param("query").value_or("");
        if (text == "slow")
            released.wait_for(std::chrono::seconds(20));
        return Reply::json({{"data",
                             {{{"id", text.size()},
                               {"display_number", text},
                               {"maildrop_address", text + "@drop"}}}}});
    });

    std::mutex mutex;
    std::vector<VZQApiManager::MatterPage> arrived;
    auto record = [&](VZQApiManager::MatterPage page) {
        std::lock_guard lock(mutex);
        arrived.push_back(std::move(page));
    };
    auto arrivedCount = [&] {
        std::lock_guard lock(mutex);
        return arrived.size();
    };
    base().downloadMattersWithSearchString("slow", false, record);
    base().downloadMattersWithSearchString("fast", true, record);
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return arrivedCount() == 1; }));
    release.set_value();
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return arrivedCount() == 2; }));

    std::lock_guard lock(mutex);
    // Arrival order, not call order: the later call completed first.
    const char* order[] = {"fast", "slow"};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(arrived[i].searchString, order[i]);
        ASSERT_TRUE(arrived[i].matters);
        ASSERT_EQ(arrived[i].matters->size(), 1u);
        EXPECT_EQ(arrived[i].matters->front().matterNumber(), order[i]);
    }
}

}  // namespace
