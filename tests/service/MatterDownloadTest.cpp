/*
 * Tests the client's matter download against an emulated server: paging through the matters
 * endpoint by offset, collecting records, storing them in the local matter table, logging progress
 * and reporting completion. Each test signs in through the fixture, optionally injects faults into
 * the emulator, then either starts the asynchronous download and waits for its main-thread
 * callback or calls p_downloadMatters directly and drains the main queue. offsets() and
 * loadedLines() read back what the emulator received and what was logged, so assertions cover
 * requests, stored records and log lines together.
 */
#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "platform/store/UserDefaults.h"
#include "service/VZQMatterTable.h"
#include "tests/service/ServiceTestFixture.h"

using qv::test::Fault;
using qv::test::Reply;

namespace {

constexpr const char* kMatters = "/api/v4/matters";

class MatterDownloadTest : public qv::test::ServiceTest {
  protected:
    // Offsets in request order; a request with no offset parameter shows as "-" so it cannot be
    // mistaken for a real offset.
    std::vector<std::string> offsets() const {
        std::vector<std::string> seen;
        for (const auto& r : emulator.requests("GET", kMatters))
            seen.push_back(r.param("offset").value_or("-"));
        return seen;
    }
    std::vector<std::string> loadedLines(const platform::log::Capture& log) const {
        std::vector<std::string> lines;
        for (const auto& line : log.lines())
            if (line.starts_with("Loaded "))
                lines.push_back(line);
        return lines;
    }
    // One page of the older answer shape.
    static Reply page(nlohmann::json matters, nlohmann::json next, bool withNext = true) {
        nlohmann::json body = {{"matters", std::move(matters)}, {"total_records", 57}};
        if (withNext)
            body["next_offset"] = std::move(next);
        return Reply::json(body);
    }
    // Every record carries a mail-drop address, so none of these is dropped before counting.
    static nlohmann::json record(std::int64_t id) {
        return {{"id", id},
                {"display_number", "N-" + std::to_string(id)},
                {"description", "D"},
                {"status", "Open"},
                {"client", {{"id", 1}, {"name", "C"}}},
                {"maildrop_address", "m" + std::to_string(id) + "@maildrop.clio.com"}};
    }
};

TEST_F(MatterDownloadTest, EveryPageByOffsetIntoTheTableThenTheCallbackOnTheMainThread) {
    auto pair = signIn();
    platform::log::Capture log;
    std::optional<bool> outcome;
    bool onMain = false;
    client().downloadMattersAsynchronouslyAndCallSelectorWhenFinished([&](bool ok) {
        outcome = ok;
        onMain = platform::dispatch::isMainThread();
    });
    // The flag is already set when the call returns, before any page has been answered.
    EXPECT_TRUE(client().isDownloadingMatters());
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return outcome.has_value(); }, 30));
    // Runs main-queue work still pending after the callback, so the later checks see its effects.
    drainMainQueue();

    EXPECT_EQ(*outcome, true);
    EXPECT_TRUE(onMain);
    EXPECT_FALSE(client().isDownloadingMatters());
    // The emulator answers in pages of 10: offsets 0, 10 and 20 are requested, and the third page
    // ends the loop.
    EXPECT_EQ(offsets(), (std::vector<std::string>{"0", "10", "20"}));
    const auto first = emulator.requests("GET", kMatters).front();
    // With no stored last update date, the first query carries only the offset.
    EXPECT_EQ(first.query, "offset=0");
    EXPECT_EQ(first.header("Authorization"), "Bearer " + pair.accessToken);
    EXPECT_EQ(first.header("Accept"), "application/json, text/javascript");
    // Matters without a mail-drop address are dropped before they are counted.
    EXPECT_EQ(loadedLines(log),
              (std::vector<std::string>{"Loaded 9 records of 24", "Loaded 17 records of 24",
                                        "Loaded 21 records of 24"}));
    EXPECT_EQ(data().localMatters().size(), 21u);
    EXPECT_TRUE(data().lastUpdate());
}

// A saved last update date puts the same updated_since on every page, and the query string
// percent-encodes its colons as %3A after the offset.
TEST_F(MatterDownloadTest, AfterAStoredDownloadEveryPageAsksForChangesSinceTheSameDate) {
    signIn();
    data().setLastUpdate(std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} +
                         std::chrono::hours{7} + std::chrono::minutes{5} + std::chrono::seconds{9});
    data().saveLastUpdateDate();
    auto list = client().p_downloadMatters();
    EXPECT_EQ(list.size(), 21u);
    ASSERT_EQ(offsets(), (std::vector<std::string>{"0", "10", "20"}));
    for (const auto& r : emulator.requests("GET", kMatters))
        EXPECT_EQ(r.param("updated_since"), "2026-03-01T07:05:09Z");
    EXPECT_EQ(emulator.requests("GET", kMatters).front().query,
              "offset=0&updated_since=2026-03-01T07%3A05%3A09Z");
}

// Which "next_offset" ends the loop.
TEST_F(MatterDownloadTest, TheLastPage) {
    // Zero, negative, null and a missing key each end the loop after the first page; the digit
    // string "20" is followed to offset 20.
    struct Case {
        const char* name;
        Reply first;
        std::vector<std::string> offsets;
    };
    const std::vector<Case> cases = {
        {"zero", page({record(1)}, 0), {"0"}},
        {"negative", page({record(1)}, -5), {"0"}},
        {"null", page({record(1)}, nullptr), {"0"}},
        {"missing", page({record(1)}, nullptr, false), {"0"}},
        {"a text of digits", page({record(1)}, "20"), {"0", "20"}},
    };
    signIn();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults, requests, the table and the stored date are reset per case, so no case sends
        // updated_since or counts another's records.
        emulator.clearFaults();
        emulator.clearRequests();
        data().matterTable().removeAll();
        data().resetLastUpdateDate();
        emulator.addFault("GET", kMatters, Fault{c.first});
        auto list = client().p_downloadMatters();
        drainMainQueue();
        EXPECT_EQ(offsets(), c.offsets);
        // Stored: the first page's record, and the seeded records from offset 20 when asked.
        const std::size_t expected = c.offsets.size() == 1 ? 1 : 1 + 4;
        EXPECT_EQ(list.size(), expected);
        EXPECT_EQ(data().localMatters().size(), expected);
    }
}

// The reply has no matters key at all: nothing is stored, no date is set and no Loaded line is
// logged, yet the callback reports true.
TEST_F(MatterDownloadTest, APageWithoutMattersStoresNothingAndTheCallbackStillSaysTrue) {
    signIn();
    emulator.addFault("GET", kMatters, Fault{Reply::json({{"next_offset", 10}})});
    platform::log::Capture log;
    std::optional<bool> outcome;
    client().downloadMattersAsynchronouslyAndCallSelectorWhenFinished(
        [&](bool ok) { outcome = ok; });
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return outcome.has_value(); }, 30));
    drainMainQueue();
    EXPECT_EQ(*outcome, true);
    EXPECT_TRUE(loadedLines(log).empty());
    EXPECT_TRUE(data().localMatters().empty());
    EXPECT_FALSE(data().lastUpdate());
    EXPECT_FALSE(client().isDownloadingMatters());
}

// The fault covers requests from the third on, so the first two pages' 17 records are collected
// and returned but none are stored.
TEST_F(MatterDownloadTest, AFailureOnTheThirdPageStoresNothing) {
    struct Case {
        const char* name;
        Fault fault;
        bool logged;
        bool keepsError;
    };
    const std::vector<Case> cases = {
        {"not JSON", Fault{Reply(200, "<html>busy</html>", "text/html")}, true, false},
        {"a list", Fault{Reply::json(nlohmann::json::array())}, false, false},
        {"a transport failure", Fault{.dropConnection = true}, false, true},
    };
    signIn();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emulator.clearFaults();
        emulator.clearRequests();
        // Cleared per case so an error kept by an earlier case is not counted for this one.
        platform::UserDefaults::standard().remove("downloading_error");
        emulator.addFault("GET", kMatters, c.fault, 3, -1);
        platform::log::Capture log;
        auto list = client().p_downloadMatters();
        drainMainQueue();
        EXPECT_EQ(list.size(), 17u);
        EXPECT_TRUE(data().localMatters().empty());
        // Only the non-JSON body is logged, with the separator line and CR LF before it; the
        // stored error survives only the transport failure.
        EXPECT_EQ(log.contains("=============================\r\nWRONG MATTERS ANSWER: "
                               "<html>busy</html>"),
                  c.logged);
        auto error = platform::UserDefaults::standard().object("downloading_error");
        EXPECT_EQ(error.has_value(), c.keepsError);
    }
}

// Offsets that would not end: a page that brings no record but names a next offset, and pages
// of new records past the most one download keeps. Either ends the download unstored, with one
// log line.
TEST_F(MatterDownloadTest, PagingThatWouldNotEndEndsUnstoredWithOneLine) {
    // First case: the page at 0 brings 9 records and names offset 1, which is empty, giving 2
    // requests. Second case: kMost / 10000 pages fill the bound and one more request goes past it.
    struct Case {
        const char* name;
        const char* paging;
        int pageSize;
        std::size_t requests;
        std::size_t collected;
        std::string line;
    };
    constexpr std::size_t kMost = VZQApiManager::kMostMattersPerDownload;
    const std::vector<Case> cases = {
        // The first page names offset 1, which holds nothing and names offset 2.
        {"an offset that creeps by one with no records", "empty", 10, 2, 9,
         "The matter download ends: the page at offset 1 brings no record"},
        // Large pages keep the test quick; the page past the bound is asked for, not kept.
        {"pages of new records without end", "endless", 10000, kMost / 10000 + 1, kMost,
         "The matter download ends: its pages bring more than " + std::to_string(kMost) +
             " records"},
    };
    signIn();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emulator.clearFaults();
        emulator.clearRequests();
        {
            // The paging state is set under the emulator's mutex because its server reads that
            // state while serving requests.
            std::lock_guard lock(emulator.mutex());
            emulator.state()["matterPageSize"] = c.pageSize;
            emulator.state()["matterPaging"] = c.paging;
        }
        // Paging that goes on ends here all the same, at a last page.
        emulator.addFault("GET", kMatters, Fault{page(nlohmann::json::array(), nullptr)},
                          static_cast<int>(c.requests) + 1, -1);
        platform::log::Capture log;
        auto list = client().p_downloadMatters();
        drainMainQueue();
        EXPECT_EQ(emulator.count("GET", kMatters), c.requests);
        EXPECT_EQ(list.size(), c.collected);
        EXPECT_TRUE(data().localMatters().empty());
        EXPECT_FALSE(data().lastUpdate());
        EXPECT_EQ(log.count(c.line), 1u);
    }
}

// With no sign-in there is no token: the flag stays unset, the callback never runs, the offset
// call returns false and no request is sent.
TEST_F(MatterDownloadTest, WithoutATokenNothingHappens) {
    bool called = false;
    client().downloadMattersAsynchronouslyAndCallSelectorWhenFinished([&](bool) { called = true; });
    EXPECT_FALSE(client().isDownloadingMatters());
    drainMainQueue();
    EXPECT_FALSE(called);
    EXPECT_FALSE(client().p_downloadMattersStartingWithOffset(0));
    EXPECT_TRUE(emulator.requests().empty());
}

}  // namespace
