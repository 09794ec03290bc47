/*
 * Drives the plug-in's send hook end to end: a mail client with the bundle loaded sends compose
 * windows while a helper thread plays the user in the matter picker, and the emulator records what
 * gets filed. On every call, the fixture's send checks that the client's own send runs once, after
 * the picker has closed and after any confirmed choice has been taken. The tests then check which
 * messages offer the picker, which end without filing, and how subject, body, sender, receivers,
 * matter and attachments reach the service.
 */
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/ComposeWindow.h"
#include "plugin/MattersWindowController.h"
#include "service/VZQApiManager.h"
#include "tests/plugin/PluginTest.h"
#include "tests/support/JsonMember.h"
#include "tests/support/emulator/CommunicationsModule.h"
#include "tests/support/emulator/ContactsModule.h"
#include "tests/support/emulator/DocumentsModule.h"

namespace rt = platform::runtime;
using nlohmann::json;
using platform::Value;
using qv::test::member;
using qv::test::picker::Choice;

namespace {

constexpr const char* kCommunications = "/api/v4/communications";
constexpr const char* kContacts = "/api/v4/contacts";
// The seeded matters whose description holds "Lease", in the order the service lists them.
constexpr std::int64_t kFirstLease = 1001, kSecondLease = 1009;
// The To address that counts as a matter's mail drop in region 0.
constexpr const char* kMaildrop = "m1001a4f3@maildrop.clio.com";

class SendHookTest : public qv::test::PluginTest {
  protected:
    // Tokens are stored and contacts seeded before start(), which then clears the emulator's
    // requests, so only what follows the load is counted; auto-press answers each alert as it
    // opens, so filing never waits on a button.
    void SetUp() override {
        PluginTest::SetUp();
        storeTokenPair();
        platform::ui::driver::setAutoPress(true);
        platform::ui::driver::clearShownAlerts();
        ann = qv::test::contacts::add(emulator, "Ann Lawyer", {"ann@firm.example"});
        jane = qv::test::contacts::add(emulator, "Jane Roe", {"jane@example.com"});
        bob = qv::test::contacts::add(emulator, "Bob Poe", {"bob@example.org"});
        client = start();
    }

    // The sender and the first To address are seeded contacts, so filing can resolve both; Bob is
    // seeded for the Cc cases.
    static host::ComposeFields fields() {
        host::ComposeFields f;
        f.to = {"jane@example.com"};
        f.cc = {"bob@example.org"};
        f.subject = "Signed lease";
        f.sender = "Ann Lawyer <ann@firm.example>";
        f.body = "Jane,\nthe signed lease is attached.";
        return f;
    }

    // Sends a compose window of `f` while the user acts in the picker as `choice` says;
    // answers whether the picker showed.
    // The own send comes last: the picker (when it shows) has closed by then, and a confirmed
    // choice has been taken and the picker's selection emptied, the filing handed on.
    bool send(const host::ComposeFields& f, const Choice& choice) {
        rt::ObjectRef window = client->openComposeWindow(f);
        client->journal().clear();
        struct AtTheOwnSend {
            bool pickerSeen = false, pickerVisible = false;
            std::size_t selected = 0;
            std::optional<std::string> searchText;
        };
        std::optional<AtTheOwnSend> atSend;
        std::atomic<bool> seen{false};
        // The watcher runs at the moment the journal records the client's own send:, so it
        // snapshots the picker as it was then rather than after pressSend returns.
        client->journal().setWatcher([&](const host::Journal::Call& call) {
            if (call.selector != "send:")
                return;
            auto& picker = MattersWindowController::sharedWindowController();
            atSend = AtTheOwnSend{seen.load(),
                                  platform::ui::driver::visibleWindow("MattersWindow").has_value(),
                                  picker.selectedMatters().size(), picker.searchFieldValue()};
        });
        // Counts the test's recorded part results; a failed picker step inside withPicker adds
        // one, which is how an unmade choice is noticed here.
        const auto failures = [] {
            return ::testing::UnitTest::GetInstance()
                ->current_test_info()
                ->result()
                ->total_part_count();
        };
        const int failuresBefore = failures();
        const bool shown = withPicker(
            choice, [&] { client->pressSend(window); }, &seen);
        // A choice that could not be made is failure enough: it took nothing.
        const bool chose = failures() == failuresBefore;
        // Removed before checking, since the watcher captures this frame's locals by reference.
        client->journal().setWatcher(nullptr);
        // The own send ran once, on the window, through the plug-in's selector.
        auto sends = client->journal().calls("send:");
        EXPECT_EQ(sends.size(), 1u);
        if (!sends.empty()) {
            EXPECT_EQ(sends[0].receiver, window);
            EXPECT_EQ(sends[0].sentAs, "pluginDESend:");
        }
        // atSend stays empty when no send: was journaled; the count check above already reports
        // that.
        if (atSend) {
            EXPECT_EQ(atSend->pickerSeen, shown) << "the own send ran before the picker showed";
            EXPECT_FALSE(atSend->pickerVisible) << "the own send ran while the picker was up";
            // The emptied selection is expected only after a confirmed choice: the picker shown,
            // the choice made, ended by filing, with at least one row picked.
            if (shown && chose && choice.end == Choice::End::File && !choice.rows.empty()) {
                EXPECT_EQ(atSend->selected, 0u) << "the own send ran before the choice was taken";
                EXPECT_EQ(atSend->searchText, std::optional<std::string>(""))
                    << "the own send ran before the choice was taken";
            }
        }
        return shown;
    }

    static Choice chooseLease(std::vector<std::size_t> rows = {0}) {
        return {.search = "Lease", .rows = std::move(rows)};
    }
    static Choice closePicker() { return {.end = Choice::End::CloseButton}; }

    // Expects exactly one filing; with none, an empty json is returned so the member checks fail
    // on it.
    json posted() {
        auto requests = emulator.requests("POST", kCommunications);
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? json() : member(requests[0].json(), "data");
    }
    std::vector<std::string> contactQueries() const {
        std::vector<std::string> out;
        for (const auto& r : emulator.requests("GET", kContacts))
            out.push_back(r.param("query").value_or("<none>"));
        return out;
    }
    // Nothing was filed: no request went to the service after the send.
    void expectNothingFiled() {
        // The condition never holds, so this serves the main thread for 0.2 seconds, giving any
        // filing queued by the send time to reach the emulator before counting.
        platform::dispatch::runUntil([] { return false; }, 0.2);
        EXPECT_EQ(emulator.count("POST", kCommunications), 0u);
        EXPECT_EQ(emulator.count("GET", kContacts), 0u);
        EXPECT_TRUE(qv::test::documents::all(emulator).empty());
    }

    std::unique_ptr<host::MailClient> client;
    std::int64_t ann = 0, jane = 0, bob = 0;
};

// Each case closes the picker, so nothing is filed either way; the case only decides whether the
// picker shows. "x-maildrop.clio.com.example" still skips it, so the domain is found inside a
// longer To address, while upper case or a mail drop only in Cc or Bcc does not count.
TEST_F(SendHookTest, AMattersMailDropAddressInToFilesNothingAndOthersOfferThePicker) {
    struct Case {
        const char* what;
        std::vector<std::string> to, cc, bcc;
        bool picker;
    } cases[] = {
        {"mail-drop address in To", {"jane@example.com", kMaildrop}, {}, {}, false},
        {"mail-drop domain inside a longer To address",
         {"x-maildrop.clio.com.example"},
         {},
         {},
         false},
        {"mail-drop address in Cc only", {"jane@example.com"}, {kMaildrop}, {}, true},
        {"mail-drop address in Bcc only", {"jane@example.com"}, {}, {kMaildrop}, true},
        {"mail-drop domain in other letter case", {"m1001a4f3@MAILDROP.Clio.com"}, {}, {}, true},
        {"no recipient", {}, {}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        emulator.clearRequests();
        host::ComposeFields f = fields();
        f.to = c.to;
        f.cc = c.cc;
        f.bcc = c.bcc;
        EXPECT_EQ(send(f, closePicker()), c.picker);
        expectNothingFiled();
    }
}

TEST_F(SendHookTest, WithoutAMailDropDomainNoAddressCountsAsAMatters) {
    // In region 2, even the region-0 mail-drop address offers the picker.
    VZQApiClioManager::sharedInstance().setServer(2);
    host::ComposeFields f = fields();
    f.to = {kMaildrop};
    EXPECT_TRUE(send(f, closePicker()));
}

TEST_F(SendHookTest, APickerClosedWithoutAChoiceFilesNothing) {
    // Three endings without a confirmed choice: the close button, Escape, and File after searching
    // with no row picked.
    for (Choice choice : {closePicker(), Choice{.end = Choice::End::Escape},
                          Choice{.search = "Lease", .end = Choice::End::File}}) {
        SCOPED_TRACE(static_cast<int>(choice.end));
        emulator.clearRequests();
        EXPECT_TRUE(send(fields(), choice));
        expectNothingFiled();
    }
}

// Two rows are picked but only the first, kFirstLease, is filed, and the Bcc address is never
// looked up.
TEST_F(SendHookTest, TheComposeFieldsAreFiledIntoTheFirstChosenMatter) {
    host::ComposeFields f = fields();
    f.bcc = {"carl@example.net"};
    ASSERT_TRUE(send(f, chooseLease({0, 1})));
    ASSERT_TRUE(waitForAlert("Message upload completed."));

    const json record = posted();
    EXPECT_EQ(member(record, "matter"), (json{{"id", kFirstLease}}));
    EXPECT_EQ(member(record, "subject"), "Signed lease");
    EXPECT_EQ(member(record, "body"), "Jane,\nthe signed lease is attached.");
    EXPECT_EQ(member(record, "senders"), json::array({{{"id", ann}, {"type", "Contact"}}}));
    // The first of the recipients, To before Cc and Bcc, is the one receiver looked up.
    EXPECT_EQ(member(record, "receivers"), json::array({{{"id", jane}, {"type", "Contact"}}}));
    EXPECT_EQ(contactQueries(), (std::vector<std::string>{"ann@firm.example", "jane@example.com"}));
}

// With To empty, the first Cc address as written, Bob's, is the one receiver.
TEST_F(SendHookTest, TheRecipientsGoInTheBackEndsOrder) {
    host::ComposeFields f = fields();
    f.to = {};
    f.cc = {"bob@example.org", "jane@example.com"};
    ASSERT_TRUE(send(f, chooseLease()));
    ASSERT_TRUE(waitForAlert("Message upload completed."));
    EXPECT_EQ(member(posted(), "receivers"), json::array({{{"id", bob}, {"type", "Contact"}}}));
}

TEST_F(SendHookTest, TheSenderAddressComesFromTheSenderText) {
    struct Case {
        std::optional<std::string> sender;
        std::optional<std::string> looksUp;  // none: no sender looked up
    } cases[] = {
        {"Ann Lawyer <ann@firm.example>", "ann@firm.example"},
        {"ann@firm.example", "ann@firm.example"},
        // Up to the next "<", whatever its last character is.
        {"\"Lawyer, Ann\" <ann@firm.example> <x>", "ann@firm.example>"},
        {"Ann <ann@firm.example", "ann@firm.exampl"},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sender.value_or("no sender"));
        emulator.clearRequests();
        // Alerts from the previous case are cleared, or waitForAlert would find the earlier
        // completion at once.
        platform::ui::driver::clearShownAlerts();
        host::ComposeFields f = fields();
        f.sender = c.sender;
        ASSERT_TRUE(send(f, chooseLease()));
        ASSERT_TRUE(waitForAlert("Message upload completed."));
        std::vector<std::string> expected;
        if (c.looksUp)
            expected.push_back(*c.looksUp);
        expected.push_back("jane@example.com");
        EXPECT_EQ(contactQueries(), expected);
    }
}

// Of the four attachment forms, only the two whose contents the window holds as data, plain or
// dispatch data, are uploaded, each fully.
TEST_F(SendHookTest, OnlyAttachmentsWhoseDataTheWindowHoldsAreUploaded) {
    using Contents = host::ComposeAttachmentFields::Contents;
    host::ComposeFields f = fields();
    f.attachments = {{"lease.pdf", {'P', 'D', 'F'}, Contents::Data},
                     {"empty-wrapper.txt", {'x'}, Contents::Missing},
                     {"not-data.txt", {'y'}, Contents::NotData},
                     {"scan.png", {'P', 'N', 'G', '!'}, Contents::DispatchData}};
    ASSERT_TRUE(send(f, chooseLease()));
    ASSERT_TRUE(waitForAlert("Message upload completed."));
    std::vector<std::string> uploaded;
    for (const auto& d : qv::test::documents::all(emulator)) {
        uploaded.push_back(d.name);
        EXPECT_TRUE(d.fullyUploaded) << d.name;
    }
    EXPECT_EQ(uploaded, (std::vector<std::string>{"lease.pdf", "scan.png"}));
}

// Picking row 1 alone files the second lease; afterwards the shared picker holds no selection and
// an empty search text.
TEST_F(SendHookTest, AConfirmedChoiceEmptiesThePickersSelection) {
    ASSERT_TRUE(send(fields(), chooseLease({1})));
    ASSERT_TRUE(waitForAlert("Message upload completed."));
    EXPECT_EQ(member(posted(), "matter"), (json{{"id", kSecondLease}}));
    auto& picker = MattersWindowController::sharedWindowController();
    EXPECT_TRUE(picker.selectedMatters().empty());
    EXPECT_EQ(picker.searchFieldValue(), std::optional<std::string>(""));
}

}  // namespace
