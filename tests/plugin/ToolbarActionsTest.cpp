/*
 * Tests of the plug-in's three-segment toolbar control in a mail viewer, run against an HTTP
 * emulator. Segment 0 opens the matters picker and files the selected messages, segment 1 signs in
 * or out, and segment 2 opens settings. Each test starts a client through the fixture, finds the
 * control by its item identifier and clicks it with a scripted picker choice. It then checks the
 * emulator's recorded requests, the alerts the UI driver recorded and which segments are enabled.
 * The picker window controller, data manager and API manager are process-wide, so tests that loop
 * reset the runtime, service and picker before each pass.
 */
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <httplib.h>

#include "platform/dispatch/Clock.h"
#include "platform/ui/Ui.h"
#include "platform/webview/ScriptedWebView.h"
#include "plugin/MattersWindowController.h"
#include "service/ClioAuthWindowController.h"
#include "service/VZQApiManager.h"
#include "service/VZQDataManager.h"
#include "tests/plugin/PluginTest.h"
#include "tests/support/AlertUser.h"
#include "tests/support/JsonMember.h"
#include "tests/support/MailFolderBuilder.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/emulator/CommunicationsModule.h"
#include "tests/support/emulator/ContactsModule.h"

namespace rt = platform::runtime;
namespace ui = platform::ui;
namespace web = platform::webview::driver;
using nlohmann::json;
using platform::Value;
using qv::test::Fault;
using qv::test::member;
using qv::test::picker::Choice;

namespace {

constexpr const char* kCommunications = "/api/v4/communications";
constexpr const char* kDeauthorize = "/oauth/deauthorize";
constexpr std::int64_t kFirstLease = 1001;

class ToolbarActionsTest : public qv::test::PluginTest {
  protected:
    // Alerts are auto-pressed so a modal alert cannot block a test, and the recorded alerts are
    // cleared so later checks see only this test's alerts. The contact is added so the filing's
    // contact searches find the sender of the messages built below.
    void SetUp() override {
        PluginTest::SetUp();
        emulator.serveParser();
        ui::driver::setAutoPress(true);
        ui::driver::clearShownAlerts();
        qv::test::contacts::add(emulator, "Marisol Okafor", {"marisol@okafor.example"});
    }

    // A viewer of a started client and its item's control.
    void openViewer() {
        // The control stays null if no toolbar item carries the plug-in's identifier. The ASSERT
        // below then returns from this helper only, not from the test.
        client = start();
        viewer = client->openViewer();
        for (const auto& item : host::Toolbar::items(host::MessageViewer::toolbar(viewer)))
            if (rt::msgSend(item, "itemIdentifier") == Value("VZQToolbarItem"))
                control = ui::modelOf<ui::SegmentedControl>(rt::msgSend(item, "view"));
        ASSERT_TRUE(control);
    }

    // Three stored messages, selected in the viewer.
    void selectThreeMessages() {
        qv::test::MailFolderBuilder folder(home());
        auto inbox = folder.mailbox("imap://ann@mail.example/INBOX");
        Value::List selected;
        // Each id gives a distinct subject, "Message 501" to "Message 503", which the filing test
        // reads back in this order.
        for (std::int64_t id : {501, 502, 503}) {
            folder.fullMessage(inbox, id,
                               "From: Marisol Okafor <marisol@okafor.example>\n"
                               "To: ann@firm.example\nSubject: Message " +
                                   std::to_string(id) + "\n\nBody " + std::to_string(id) + "\n");
            selected.push_back(folder.receivedMessage(inbox, id));
        }
        host::MessageViewer::setSelectedMessages(viewer, selected);
    }

    // A click on `segment` of the item's control, as the user makes it.
    bool click(std::size_t segment, const Choice& choice = {.end = Choice::End::CloseButton}) {
        return withPicker(choice, [&] { control->userClick(segment); });
    }

    // Hidden windows count too, so the sign-in test can see a picker window that was made but not
    // shown.
    static std::size_t pickerWindows() {
        std::size_t n = 0;
        for (const auto& w : ui::driver::windows())
            n += w.layoutName == "MattersWindow" ? 1 : 0;
        return n;
    }

    // The client is reset before the runtime in the sign-out loop, so it must not outlive a
    // runtime reset.
    std::unique_ptr<host::MailClient> client;
    rt::ObjectRef viewer;
    std::shared_ptr<ui::SegmentedControl> control;
};

// A null selection and an empty list are both tried; neither makes a picker window, so the count
// taken before the clicks must not change.
TEST_F(ToolbarActionsTest, NoSelectionShowsNoPicker) {
    storeTokenPair();
    openViewer();
    const std::size_t before = pickerWindows();
    for (Value selection : {Value(), Value(Value::List{})}) {
        host::MessageViewer::setSelectedMessages(viewer, selection);
        EXPECT_FALSE(click(0));
    }
    // Not even made.
    EXPECT_EQ(pickerWindows(), before);
}

// These are three ways the picker can end without filing: the close button, Escape, and File after
// a search with no rows chosen.
TEST_F(ToolbarActionsTest, APickerClosedOrConfirmedEmptyFilesNothing) {
    storeTokenPair();
    openViewer();
    selectThreeMessages();
    for (Choice choice :
         {Choice{.end = Choice::End::CloseButton}, Choice{.end = Choice::End::Escape},
          Choice{.search = "Lease", .end = Choice::End::File}}) {
        SCOPED_TRACE(static_cast<int>(choice.end));
        EXPECT_TRUE(click(0, choice));
        // The predicate is never true, so dispatch simply runs for 0.2 s, long enough for any
        // queued upload to reach the emulator.
        platform::dispatch::runUntil([] { return false; }, 0.2);
        EXPECT_EQ(emulator.count("POST", kCommunications), 0u);
    }
}

// Rows 0, 1 and 2 are chosen, yet every posting names matter id 1001, the first chosen row. There
// is one posting per selected message, made in selection order.
TEST_F(ToolbarActionsTest, ThreeChosenMattersFileTheSelectedMessagesIntoTheFirst) {
    storeTokenPair();
    openViewer();
    selectThreeMessages();
    ASSERT_TRUE(click(0, {.search = "Lease", .rows = {0, 1, 2}}));
    ASSERT_TRUE(waitForAlert("Message upload completed."));
    auto posted = emulator.requests("POST", kCommunications);
    ASSERT_EQ(posted.size(), 3u);
    std::vector<std::string> subjects;
    for (const auto& r : posted) {
        EXPECT_EQ(member(member(r.json(), "data"), "matter"), (json{{"id", kFirstLease}}));
        subjects.push_back(member(member(r.json(), "data"), "subject"));
    }
    EXPECT_EQ(subjects, (std::vector<std::string>{"Message 501", "Message 502", "Message 503"}));
    // The choice is spent: no selection, the empty search text.
    auto& picker = MattersWindowController::sharedWindowController();
    EXPECT_TRUE(picker.selectedMatters().empty());
    EXPECT_EQ(picker.searchFieldValue(), std::optional<std::string>(""));
}

// The deauthorize request runs once answered and once with its connection dropped. In both cases
// filing must end up disabled and the picker's matters unset.
TEST_F(ToolbarActionsTest, SignOutFromTheSegmentDisablesFilingEvenWhenItFails) {
    for (bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "sign-out answered" : "sign-out not answered");
        // The client is torn down before the runtime, service and picker are reset, so every pass
        // starts from a fresh process state.
        client.reset();
        rt::resetForTesting();
        quorvane::testing::resetServiceForTesting();
        quorvane::testing::resetPickerForTesting();
        storeTokenPair();
        openViewer();
        if (!answered)
            emulator.addFault("POST", kDeauthorize, {.dropConnection = true}, 1, -1);
        auto& picker = MattersWindowController::sharedWindowController();
        // One default matter is set so the check below can see the sign-out clear the list back to
        // no value.
        picker.setMatters(std::vector<Matter>(1));
        ASSERT_TRUE(control->isEnabledForSegment(0));
        EXPECT_FALSE(click(1));
        // (a dropped connection may be tried again by the transport)
        EXPECT_GE(emulator.count("POST", kDeauthorize), 1u);
        EXPECT_FALSE(control->isEnabledForSegment(0));
        EXPECT_FALSE(picker.matters());
        emulator.clearFaults();
    }
}

// Only token requests whose grant_type is refresh_token are counted, so the initial token grants
// are left out.
std::size_t refreshGrants(const qv::test::Emulator& emulator) {
    std::size_t n = 0;
    for (const auto& r : emulator.requests("POST", "/oauth/token"))
        n += r.param("grant_type") == std::optional<std::string>("refresh_token") ? 1 : 0;
    return n;
}

// The service's access tokens expire while the mail client runs: the next filing renews the
// token once and files.
TEST_F(ToolbarActionsTest, ATokenThatExpiresBetweenTwoFilingsIsRenewedOnceAndTheSecondFiles) {
    // Passing 3601 s moves one second past the 3600 s lifetime. The second filing must then make
    // one renewal and post another 3 messages, 6 in all, with every alert reporting success.
    emulator.setAccessTokenLifetime(3600);
    storeTokenPair();
    openViewer();
    selectThreeMessages();
    ASSERT_TRUE(click(0, {.search = "Lease", .rows = {0}}));
    ASSERT_TRUE(waitForAlert("Message upload completed."));
    ASSERT_EQ(emulator.count("POST", kCommunications), 3u);

    emulator.passTokenTime(3601);
    ui::driver::clearShownAlerts();
    ASSERT_TRUE(click(0, {.search = "Lease", .rows = {0}}));
    ASSERT_TRUE(waitForAlert("Message upload completed."));
    EXPECT_EQ(refreshGrants(emulator), 1u);
    EXPECT_EQ(qv::test::communications::all(emulator).size(), 6u);
    for (const auto& alert : ui::driver::shownAlerts())
        EXPECT_EQ(alert.messageText, "Message upload completed.");
    EXPECT_TRUE(control->isEnabledForSegment(0));
}

// A token that can be renewed no more ends the filing with one alert, and filing waits for a
// sign-in as after a sign-out.
TEST_F(ToolbarActionsTest, ARefreshThatFailsEndsTheFilingWithOneAlertAndAsksForASignIn) {
    // Retries pass in milliseconds; the requests' time-outs (the token request's 3 s) keep
    // their length, so that a slow build does not time a renewal out and try it again.
    qv::test::shortenRetryPauses(0.01);
    // The observer counts clock waits of exactly 15 s. The test expects none, so no retry waits
    // that long after the refusal.
    std::atomic<int> retryDelays{0};
    platform::clock::setObserver([&](double seconds) { retryDelays += seconds == 15 ? 1 : 0; });
    const auto pair = storeTokenPair();
    openViewer();
    selectThreeMessages();
    // The picker's search still passes; the filing's first request finds the token refused.
    emulator.revokeRefreshToken(pair.refreshToken);
    emulator.addFault("GET", "/api/v4/contacts", Fault{qv::test::Emulator::invalidToken()}, 1, -1);
    ASSERT_TRUE(control->isEnabledForSegment(0));
    ASSERT_TRUE(click(0, {.search = "Lease", .rows = {0}}));
    const std::string expired = "Error occured: Your sign-in has expired. Please sign in again.";
    ASSERT_TRUE(waitForAlert(expired));
    // Longer than a retry of the filing would take.
    platform::dispatch::runUntil([] { return false; }, 0.5);
    std::vector<std::string> shown;
    for (const auto& alert : ui::driver::shownAlerts())
        shown.push_back(alert.messageText);
    EXPECT_EQ(shown, std::vector<std::string>{expired});
    EXPECT_EQ(refreshGrants(emulator), 1u);
    // Nothing more of the message goes out: neither its other contact searches nor its posting.
    EXPECT_EQ(emulator.count("GET", "/api/v4/contacts"), 1u);
    EXPECT_EQ(emulator.count("POST", kCommunications), 0u);
    EXPECT_EQ(retryDelays.load(), 0);
    EXPECT_FALSE(control->isEnabledForSegment(0));
    // The stored token is dropped, which is why filing stays disabled until a new sign-in.
    EXPECT_FALSE(VZQDataManager::sharedManager().clioToken());
    platform::clock::setObserver({});
}

TEST_F(ToolbarActionsTest, SignInFromTheSegmentEnablesFiling) {
    // The scripted web view walks the emulator's pages as a browser would.
    web::setResponder([this](const std::string& url) -> std::optional<web::Answer> {
        if (!url.starts_with(emulator.origin() + "/"))
            return std::nullopt;
        httplib::Client http("127.0.0.1", emulator.port());
        auto answer = http.Get(url.substr(emulator.origin().size()));
        if (!answer)
            return web::Answer::unreachable();
        if (answer->status / 100 == 3)
            return web::Answer::redirect(answer->get_header_value("Location"));
        return web::Answer::page(answer->body);
    });
    openViewer();
    // Segment 0 is disabled first so the sign-in's effect on it can be seen.
    control->setEnabled(false, 0);
    const std::size_t before = pickerWindows();
    EXPECT_FALSE(click(1));
    EXPECT_TRUE(control->isEnabledForSegment(0));
    EXPECT_TRUE(VZQDataManager::sharedManager().isTokenValid());
    // The picker's window was made on this first click, and not shown.
    EXPECT_EQ(pickerWindows(), before + 1);
    EXPECT_FALSE(ui::driver::visibleWindow("MattersWindow"));
}

// Auto-press is off so the alert stays open. A separate thread waits up to 10 s for it, records it
// and presses Ok, while the main thread runs dispatch until the alert has been seen and closed.
TEST_F(ToolbarActionsTest, ADownloadInProgressIsToldAndNothingElseHappens) {
    storeTokenPair();
    openViewer();
    ui::driver::setAutoPress(false);
    VZQApiClioManager::sharedInstance().setIsDownloadingMatters(true);
    EXPECT_FALSE(click(1));
    // Queued: the alert shows after the action has returned, in a modal run of its own; the user
    // reads it and presses its button from another thread.
    EXPECT_FALSE(ui::driver::openAlert());
    std::optional<ui::driver::ShownAlert> seen;
    std::thread user([&] {
        if (ui::driver::waitForOpenAlert(10))
            seen = ui::driver::openAlert();
        qv::test::alert::press("Ok");
    });
    platform::dispatch::runUntil([&] { return seen.has_value() && !ui::driver::openAlert(); }, 10);
    user.join();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->messageText, "The matters are being downloaded. Please wait.");
    EXPECT_EQ(seen->informativeText, "Please wait");
    EXPECT_EQ(seen->buttons, std::vector<std::string>{"Ok"});
    EXPECT_EQ(emulator.count("POST", kDeauthorize), 0u);
    EXPECT_TRUE(control->isEnabledForSegment(0));
    // The downloading flag lives on a shared manager, so it is cleared again for later tests.
    VZQApiClioManager::sharedInstance().setIsDownloadingMatters(false);
}

TEST_F(ToolbarActionsTest, EveryClickOnSettingsOpensANewWindow) {
    openViewer();
    // Only visible settings windows count; each click must add one rather than reuse the last.
    auto shownSettings = [] {
        std::size_t n = 0;
        for (const auto& w : ui::driver::windows())
            n += w.layoutName == "VZQSettingsWindowController" && w.visible ? 1 : 0;
        return n;
    };
    EXPECT_FALSE(click(2));
    EXPECT_EQ(shownSettings(), 1u);
    EXPECT_FALSE(click(2));
    EXPECT_EQ(shownSettings(), 2u);
}

// The saved toolbar holds the plug-in's item twice. A finished download changes only the last
// item's filing segment: false leaves it off and the picker's matters unset, while true enables it
// and gives the picker the data manager's local matters.
TEST_F(ToolbarActionsTest, AFinishedDownloadSetsThePickersMattersAndTheLastItemsSegment) {
    host::MailClientOptions options;
    options.savedToolbar = {"VZQToolbarItem", "CheckMail", "VZQToolbarItem"};
    client = start(options);
    viewer = client->openViewer();
    auto items = host::Toolbar::items(host::MessageViewer::toolbar(viewer));
    ASSERT_EQ(items.size(), 3u);
    auto first = ui::modelOf<ui::SegmentedControl>(rt::msgSend(items[0], "view"));
    auto last = ui::modelOf<ui::SegmentedControl>(rt::msgSend(items[2], "view"));
    ASSERT_TRUE(first && last);
    auto& picker = MattersWindowController::sharedWindowController();

    rt::msgSend(viewer, "mattersDownloadingFinished:", {false});
    EXPECT_FALSE(last->isEnabledForSegment(0));
    EXPECT_TRUE(first->isEnabledForSegment(0));
    EXPECT_FALSE(picker.matters());

    rt::msgSend(viewer, "mattersDownloadingFinished:", {true});
    EXPECT_TRUE(last->isEnabledForSegment(0));
    EXPECT_EQ(picker.matters(), std::optional(VZQDataManager::sharedManager().localMatters()));
}

}  // namespace
