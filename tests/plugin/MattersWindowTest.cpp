// The matter picker against the emulator's matter search, driven the way a user drives it while
// its modal run is up: typing, the check box, rows, File, Esc and the close button.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/Clock.h"
#include "platform/log/Log.h"
#include "platform/ui/Alert.h"
#include "tests/plugin/PickerTestFixture.h"
#include "tests/support/TestEnvironment.h"

using qv::test::Fault;
using qv::test::matterRecord;
using qv::test::RecordedRequest;
namespace driver = platform::ui::driver;

namespace {

// "a" finds all five, "ab" the first three, "abc" the first and the third (a closed matter).
std::vector<nlohmann::json> fiveMatters() {
    return {matterRecord(1, "Abcott Ltd", "A-001", "Lease renewal"),
            matterRecord(2, "Abner Grey", "A-002", "Estate administration"),
            matterRecord(3, "Walsh Partners", "A-003", "Tabcard dispute", "Closed"),
            matterRecord(4, "Mara Quinn", "A-004", "Share sale"),
            matterRecord(5, "Dana Holt", "A-005", "Boundary claim", "Closed")};
}

class MattersWindowTest : public qv::test::WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        storeMatters(fiveMatters());
    }

    // The searches for `query`: first pages, or next pages when `next`.
    std::size_t searchesFor(const std::string& query, bool next = false) {
        std::size_t n = 0;
        for (const RecordedRequest& r : searches())
            n += r.param("query") == query && r.param("page_token").has_value() == next;
        return n;
    }

    // Waits until `count` answers have reached the picker: on the main thread by serving its
    // queue, on the user's thread by waiting for the modal run to serve it.
    static bool waitForPages(std::size_t count) {
        auto done = [&] { return picker().pagesReceived() >= count; };
        if (platform::dispatch::isMainThread())
            return platform::dispatch::runUntil(done, 20);
        return driver::waitUntil(done, 20);
    }

    // Serves the main queue a moment past the answers awaited, so that a request that paging
    // would still send shows among the emulator's.
    static void serveAMomentMore() {
        platform::dispatch::runUntil([] { return false; }, 0.3);
    }

    // Makes the matter search page as a faulty service does (PagingFault).
    void misbehave(const char* paging) {
        std::lock_guard lock(emulator.mutex());
        emulator.state()["matterPaging"] = paging;
    }
    // From request `from` on, the search answers a last page: paging that went on ends there.
    void lastPageFrom(int from) {
        emulator.addFault("GET", kMatters,
                          Fault{qv::test::Reply::json({{"data", nlohmann::json::array()}})}, from,
                          -1);
    }
};

TEST_F(MattersWindowTest, TextsTypedInQuickSuccessionShowOnlyTheLatestTextsPages) {
    storeMatters(fiveMatters(), 1);
    emulator.holdAnswers("GET", kMatters);
    const bool confirmed = runPicker([&](std::uint64_t window) {
        EXPECT_TRUE(driver::typeText(window, "searchField", "a"));
        EXPECT_TRUE(driver::typeText(window, "searchField", "ab"));
        EXPECT_TRUE(driver::typeText(window, "searchField", "abc"));
        ASSERT_TRUE(emulator.waitForHeld(3));
        // The latest text's answers come first, the earlier texts' after them.
        ASSERT_TRUE(release("abc"));
        waitForRows(window, {"A-001"});
        ASSERT_TRUE(emulator.waitForHeld(3));  // "a", "ab" and the next page of "abc"
        ASSERT_TRUE(release("abc", true));
        waitForRows(window, {"A-001", "A-003"});
        ASSERT_TRUE(release("ab"));
        ASSERT_TRUE(release("a"));
        ASSERT_TRUE(waitForPages(4));
        EXPECT_EQ(shownNumbers(window), (std::vector<std::string>{"A-001", "A-003"}));
        driver::clickCloseButton(window);
    });
    EXPECT_FALSE(confirmed);
    // The dropped pages ended their searches' paging; the last page of "abc" named no next.
    EXPECT_EQ(searchesFor("a", true), 0u);
    EXPECT_EQ(searchesFor("ab", true), 0u);
    EXPECT_EQ(searchesFor("abc", true), 1u);
    EXPECT_EQ(numbers(picker().mattersArrayController->arrangedObjects()),
              (std::vector<std::string>{"A-001", "A-003"}));
    // The list answers the latest text, though the earlier texts' answers came after it.
    EXPECT_EQ(picker().firstPagesShown(), 1u);
    EXPECT_EQ(picker().shownSearch(), std::optional<std::string>("abc"));
}

TEST_F(MattersWindowTest, AnAnswerAfterConfirmingIsDroppedAndEndsItsPaging) {
    storeMatters(fiveMatters(), 1);
    emulator.holdAnswers("GET", kMatters);
    const bool confirmed = runPicker([&](std::uint64_t window) {
        driver::typeText(window, "searchField", "ab");
        ASSERT_TRUE(emulator.waitForHeld(1));
        ASSERT_TRUE(release("ab"));
        waitForRows(window, {"A-001"});
        ASSERT_TRUE(emulator.waitForHeld(1));  // the next page, asked for at once
        driver::selectRows(window, "tableView", {0});
        waitForSelection(window, {0});
        driver::click(window, "fileButton");
    });
    ASSERT_TRUE(confirmed);
    EXPECT_EQ(numbers(picker().selectedMatters()), (std::vector<std::string>{"A-001"}));
    picker().clearSelection();  // what both callers do next
    EXPECT_EQ(picker().searchFieldValue(), std::string());

    ASSERT_TRUE(release("ab", true));
    ASSERT_TRUE(waitForPages(2));
    EXPECT_EQ(numbers(picker().mattersArrayController->arrangedObjects()),
              (std::vector<std::string>{"A-001"}));
    EXPECT_EQ(searchesFor("ab", true), 1u);
    EXPECT_TRUE(picker().selectedMatters().empty());
}

// The service names a nested resource's members only when they are asked for in braces: each
// row shows the client's name that the answer nests in "client".
TEST_F(MattersWindowTest, EachRowShowsTheClientNameOfTheNestedAnswer) {
    std::vector<std::string> clients;
    runPicker([&](std::uint64_t window) {
        driver::typeText(window, "searchField", "ab");
        waitForRows(window, {"A-001", "A-002", "A-003"});
        for (const platform::Value& row : tableProperty(window, "rows")) {
            std::string name;
            if (const platform::Value::Table* cells = row.table())
                if (auto cell = cells->find("clientName");
                    cell != cells->end() && cell->second.text())
                    name = *cell->second.text();
            clients.push_back(name);
        }
        driver::clickCloseButton(window);
    });
    EXPECT_EQ(clients, (std::vector<std::string>{"Abcott Ltd", "Abner Grey", "Walsh Partners"}));
    ASSERT_FALSE(searches().empty());
    const std::string fields = searches()[0].param("fields").value_or("");
    EXPECT_NE(fields.find("client{id,name}"), std::string::npos) << fields;
}

TEST_F(MattersWindowTest, AnEmptiedFieldClearsTheListWithoutARequest) {
    runPicker([&](std::uint64_t window) {
        driver::typeText(window, "searchField", "abc");
        waitForRows(window, {"A-001", "A-003"});
        driver::typeText(window, "searchField", "");
        waitForRows(window, {});
        driver::clickCloseButton(window);
    });
    EXPECT_EQ(searches().size(), 1u);
    EXPECT_FALSE(picker().searchFieldValue());
}

TEST_F(MattersWindowTest, TheEmptyTextIsSearchedLikeAnyOther) {
    picker().setSearchFieldValue(std::string());
    ASSERT_TRUE(waitForPages(1));
    ASSERT_EQ(searches().size(), 1u);
    EXPECT_EQ(searches()[0].param("query"), std::string());
    EXPECT_EQ(picker().mattersArrayController->arrangedCount(), 5u);
}

TEST_F(MattersWindowTest, TheSameTextTwiceAddsBothSearchesPages) {
    storeMatters(fiveMatters(), 1);
    emulator.holdAnswers("GET", kMatters);
    picker().setSearchFieldValue("abc");
    picker().setSearchFieldValue("abc");
    ASSERT_TRUE(emulator.waitForHeld(2));
    ASSERT_TRUE(release("abc"));
    ASSERT_TRUE(waitForPages(1));
    ASSERT_TRUE(release("abc"));
    ASSERT_TRUE(waitForPages(2));
    ASSERT_TRUE(emulator.waitForHeld(2));  // both searches' second pages
    ASSERT_TRUE(release("abc", true));
    ASSERT_TRUE(release("abc", true));
    ASSERT_TRUE(waitForPages(4));
    EXPECT_EQ(numbers(picker().mattersArrayController->arrangedObjects()),
              (std::vector<std::string>{"A-001", "A-003", "A-003"}));
}

const std::string kClause =
    "(clientName contains[c] %@ || matterNumber contains[c] %@ || matterDescription contains[c] "
    "%@)";

TEST_F(MattersWindowTest, TheCheckBoxSetsOpenFirstAndThenTheFilterOfTheSearchText) {
    using platform::ui::RecordedPredicate;
    MattersWindowController& p = picker();
    // No search text ever set: on gives "open==1", off no filter.
    p.setFilteringCheckboxValue(1);
    p.setFilteringCheckboxValue(0);
    p.setSearchFieldValue("Ab\"c");
    ASSERT_TRUE(waitForPages(1));
    p.setFilteringCheckboxValue(1);
    p.setFilteringCheckboxValue(0);
    const std::vector<RecordedPredicate> expected = {
        {"open != 0", {}}, {"open==1", {}},
        {"open != 0", {}}, {std::nullopt, {}},
        {"open != 0", {}}, {"open==1 && " + kClause, {"Ab\"c", "Ab\"c", "Ab\"c"}},
        {"open != 0", {}}, {kClause, {"Ab\"c", "Ab\"c", "Ab\"c"}},
    };
    EXPECT_EQ(p.mattersArrayController->predicateHistory(), expected);
    // Switching sends no request; the search sent before them asked for every status.
    ASSERT_EQ(searches().size(), 1u);
    EXPECT_FALSE(searches()[0].param("status"));
}

TEST_F(MattersWindowTest, ClosedMattersHiddenByTheFilterSurviveAClearAndShowAgain) {
    runPicker([&](std::uint64_t window) {
        driver::typeText(window, "searchField", "ab");
        waitForRows(window, {"A-001", "A-002", "A-003"});
        driver::click(window, "openOnly");
        waitForRows(window, {"A-001", "A-002"});
        driver::typeText(window, "searchField", "abc");  // asks for open matters only
        waitForRows(window, {"A-001"});
        driver::click(window, "openOnly");
        // The closed matter stayed in the list behind the filter; it shows before the new one.
        waitForRows(window, {"A-003", "A-001"});
        driver::clickCloseButton(window);
    });
    const auto sent = searches();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_FALSE(sent[0].param("status"));
    EXPECT_EQ(sent[1].param("status"), std::string("open"));
}

TEST_F(MattersWindowTest, ASelectionMadeWhileLaterPagesArriveStays) {
    storeMatters(fiveMatters(), 1);
    emulator.holdAnswers("GET", kMatters);
    const bool confirmed = runPicker([&](std::uint64_t window) {
        driver::typeText(window, "searchField", "ab");
        ASSERT_TRUE(emulator.waitForHeld(1));
        release("ab");
        waitForRows(window, {"A-001"});
        driver::selectRows(window, "tableView", {0});
        waitForSelection(window, {0});
        ASSERT_TRUE(emulator.waitForHeld(1));
        release("ab", true);
        waitForRows(window, {"A-001", "A-002"});
        ASSERT_TRUE(emulator.waitForHeld(1));
        release("ab", true);
        waitForRows(window, {"A-001", "A-002", "A-003"});
        EXPECT_EQ(shownSelection(window), (std::vector<std::int64_t>{0}));
        driver::click(window, "fileButton");
    });
    ASSERT_TRUE(confirmed);
    EXPECT_EQ(numbers(picker().selectedMatters()), (std::vector<std::string>{"A-001"}));
}

TEST_F(MattersWindowTest, TwoSelectedMattersComeInListOrder) {
    const bool confirmed = runPicker([&](std::uint64_t window) {
        driver::typeText(window, "searchField", "ab");
        waitForRows(window, {"A-001", "A-002", "A-003"});
        driver::selectRows(window, "tableView", {2, 0});
        waitForSelection(window, {0, 2});
        driver::click(window, "fileButton");
    });
    ASSERT_TRUE(confirmed);
    EXPECT_EQ(numbers(picker().selectedMatters()), (std::vector<std::string>{"A-001", "A-003"}));
    EXPECT_EQ(picker().selectedMatterEmails(),
              (std::vector<std::string>{"m1@maildrop.clio.com", "m3@maildrop.clio.com"}));
    EXPECT_EQ(picker().selectedMatterEmail(), std::string("m1@maildrop.clio.com"));
    EXPECT_EQ(picker().selectedMatters()[1].matterID(), 3);
    EXPECT_FALSE(picker().window()->isVisible());
}

struct CancelCase {
    const char* name;
    bool escape;  // else the close button
    std::optional<std::string> textAfter;
};

class PickerCancel : public MattersWindowTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(PickerCancel, GivesFalseAndKeepsTheSelection) {
    const CancelCase& c = GetParam();
    const bool confirmed = runPicker([&](std::uint64_t window) {
        driver::typeText(window, "searchField", "ab");
        waitForRows(window, {"A-001", "A-002", "A-003"});
        driver::selectRows(window, "tableView", {1});
        waitForSelection(window, {1});
        if (c.escape)
            driver::pressEscape(window);
        else
            driver::clickCloseButton(window);
    });
    EXPECT_FALSE(confirmed);
    EXPECT_EQ(numbers(picker().selectedMatters()), (std::vector<std::string>{"A-002"}));
    EXPECT_EQ(picker().searchFieldValue(), c.textAfter);
    EXPECT_FALSE(picker().window()->isVisible());
    // The picker opens again as it was left.
    const bool again = runPicker([&](std::uint64_t window) {
        waitForRows(window, {"A-001", "A-002", "A-003"});
        driver::click(window, "fileButton");
    });
    EXPECT_TRUE(again);
}

INSTANTIATE_TEST_SUITE_P(Cases, PickerCancel,
                         ::testing::Values(CancelCase{"Escape", true, std::string()},
                                           CancelCase{"CloseButton", false, std::string("ab")}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MattersWindowTest, FileWithNothingSelectedGivesFalse) {
    const bool confirmed = runPicker([&](std::uint64_t window) {
        driver::typeText(window, "searchField", "ab");
        waitForRows(window, {"A-001", "A-002", "A-003"});
        driver::click(window, "fileButton");
    });
    EXPECT_FALSE(confirmed);
    EXPECT_TRUE(picker().selectedMatters().empty());
    EXPECT_FALSE(picker().selectedMatterEmails());
    EXPECT_FALSE(picker().selectedMatterEmail());
    EXPECT_FALSE(picker().window()->isVisible());
}

TEST_F(MattersWindowTest, AFailedSearchKeepsThePreviousListAndShowsNoAlert) {
    // The retries' 15 seconds pass in milliseconds, the searches' time-outs keep their length.
    qv::test::shortenRetryPauses(0.01);
    driver::clearShownAlerts();
    runPicker([&](std::uint64_t window) {
        driver::typeText(window, "searchField", "ab");
        waitForRows(window, {"A-001", "A-002", "A-003"});
        // An answer without data fails like a transport error.
        Fault empty;
        empty.reply = qv::test::Reply(500, "", "text/plain");
        emulator.addFault("GET", kMatters, empty, 1, 4);
        driver::typeText(window, "searchField", "abc");
        // The first try and three more, 15 seconds apart, then the picker hears nothing.
        ASSERT_TRUE(driver::waitUntil([&] { return searchesFor("abc") == 4; }, 20));
        driver::selectRows(window, "tableView", {0});
        waitForSelection(window, {0});
        EXPECT_EQ(shownNumbers(window), (std::vector<std::string>{"A-001", "A-002", "A-003"}));
        driver::clickCloseButton(window);
    });
    EXPECT_EQ(searchesFor("abc"), 4u);
    EXPECT_EQ(picker().pagesReceived(), 1u);
    EXPECT_EQ(numbers(picker().mattersArrayController->arrangedObjects()),
              (std::vector<std::string>{"A-001", "A-002", "A-003"}));
    EXPECT_TRUE(driver::shownAlerts().empty());
}

// Paging that would not end: it ends at an address asked before, at a page that brings no
// record, and at the most records one search reads, with one log line for the bound.
TEST_F(MattersWindowTest, PagingThatWouldNotEndEndsWithinItsBounds) {
    struct Case {
        const char* name;
        const char* paging;
        int pageSize;
        std::size_t most;  // the bound, lowered: the table would describe 100 000 rows a page
        std::size_t requests;
        std::size_t held;
        bool bound;
    };
    const std::vector<Case> cases = {
        // The first page names "same" as its next, and so does that page.
        {"a next address that repeats", "repeat", 10, 1000, 2, 10, false},
        // The first page names one past its own, which holds nothing and names the next.
        {"a next page that brings no record", "empty", 10, 1000, 2, 5, false},
        {"pages of new matters without end", "endless", 100, 1000, 10, 1000, true},
        // The second page crosses the bound by one record: it is cut to the room left.
        {"a page one record past the bound", "endless", 4, 7, 2, 7, true},
        // Records that convert to no matter still count towards the bound.
        {"pages of records without a mail-drop address", "endless-no-maildrop", 4, 7, 2, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quorvane::testing::resetPickerForTesting();
        quorvane::testing::setMostMattersPerSearchForTesting(c.most);
        emulator.clearFaults();
        emulator.clearRequests();
        storeMatters(fiveMatters(), c.pageSize);
        misbehave(c.paging);
        lastPageFrom(static_cast<int>(c.requests) + 1);
        platform::log::Capture log;
        picker().setSearchFieldValue("a");
        ASSERT_TRUE(waitForPages(c.requests));
        serveAMomentMore();
        EXPECT_EQ(searches().size(), c.requests);
        EXPECT_EQ(picker().pagesReceived(), c.requests);
        EXPECT_EQ(picker().mattersArrayController->arrangedCount(), c.held);
        const std::string boundLine = "The matter search stops at " + std::to_string(c.most) +
                                      " matters, the most one search holds";
        EXPECT_EQ(log.count(boundLine), c.bound ? 1u : 0u);
    }
}

// A page whose records all lack a mail-drop address adds no matter, yet the pages after it hold
// matters that can take mail.
TEST_F(MattersWindowTest, APageOfMattersWithoutMailDropGoesOnToTheNextPage) {
    std::vector<nlohmann::json> matters = fiveMatters();
    for (std::size_t i = 0; i < 2; ++i)
        matters[i].erase("maildrop_address");
    storeMatters(matters, 2);
    picker().setSearchFieldValue("ab");
    ASSERT_TRUE(waitForPages(2));
    serveAMomentMore();
    EXPECT_EQ(searchesFor("ab", true), 1u);
    EXPECT_EQ(numbers(picker().mattersArrayController->arrangedObjects()),
              (std::vector<std::string>{"A-003"}));
}

// Closing the window leaves the search under way to page to its end: the window opened again
// shows every page of it.
TEST_F(MattersWindowTest, ASearchGoesOnPagingAfterTheWindowCloses) {
    storeMatters(fiveMatters(), 1);
    emulator.holdAnswers("GET", kMatters);
    runPicker([&](std::uint64_t window) {
        driver::typeText(window, "searchField", "a");
        ASSERT_TRUE(emulator.waitForHeld(1));
        ASSERT_TRUE(release("a"));
        waitForRows(window, {"A-001"});
        ASSERT_TRUE(emulator.waitForHeld(1));  // the second page, asked for at once
        driver::clickCloseButton(window);
    });
    EXPECT_EQ(picker().searchFieldValue(), std::string("a"));
    emulator.stopHolding();
    emulator.releaseAllHeld();
    ASSERT_TRUE(waitForPages(5));
    const std::vector<std::string> all = {"A-001", "A-002", "A-003", "A-004", "A-005"};
    runPicker([&](std::uint64_t window) {
        waitForRows(window, all);
        driver::clickCloseButton(window);
    });
    EXPECT_EQ(searchesFor("a", true), 4u);
}

TEST_F(MattersWindowTest, ARefusedAnswerEmptiesTheList) {
    picker().setSearchFieldValue("ab");
    ASSERT_TRUE(waitForPages(1));
    ASSERT_EQ(picker().mattersArrayController->arrangedCount(), 3u);
    Fault refused;
    refused.reply = qv::test::Reply::apiError(401, "Unauthorized", "invalid token");
    // Refused again after the renewal of the token: the refusal is the answer.
    emulator.addFault("GET", kMatters, refused, 1, -1);
    picker().setSearchFieldValue("abc");
    ASSERT_TRUE(waitForPages(2));
    EXPECT_EQ(picker().mattersArrayController->arrangedCount(), 0u);
}

TEST_F(MattersWindowTest, LoadMattersReplacesTheShownMattersAndKeepsTheStoredList) {
    MattersWindowController& p = picker();
    Matter open;
    open.setMatterNumber("L-1");
    open.setOpen(true);
    Matter closed;
    closed.setMatterNumber("L-2");
    p.setFilteringCheckboxValue(1);  // "open==1"
    p.loadMatters({open, closed});
    EXPECT_EQ(numbers(p.mattersArrayController->arrangedObjects()),
              (std::vector<std::string>{"L-1"}));
    p.loadMatters({open});
    // The hidden closed matter stays behind the filter.
    EXPECT_EQ(numbers(p.mattersArrayController->content()),
              (std::vector<std::string>{"L-2", "L-1"}));
    EXPECT_FALSE(p.matters());
    p.setMatters(std::vector<Matter>{open});
    ASSERT_TRUE(p.matters());
    EXPECT_EQ(numbers(*p.matters()), (std::vector<std::string>{"L-1"}));
    p.setMatters(std::nullopt);
    EXPECT_FALSE(p.matters());
}

TEST_F(MattersWindowTest, TheSharedPickerIsOneControllerWithItsLayoutLoaded) {
    MattersWindowController& first = MattersWindowController::sharedWindowController();
    EXPECT_EQ(&first, &MattersWindowController::sharedWindowController());
    EXPECT_TRUE(first.isWindowLoaded());
    ASSERT_TRUE(first.window());
    EXPECT_EQ(first.window()->layoutName(), "MattersWindow");
    EXPECT_FALSE(first.window()->isVisible());  // opening starts no search and shows nothing
    EXPECT_TRUE(first.tableView);
    ASSERT_TRUE(first.mattersArrayController);
    EXPECT_EQ(first.tableView->source(), first.mattersArrayController);
    EXPECT_EQ(first.window()->delegate(), &first);
    EXPECT_TRUE(searches().empty());
}

}  // namespace
