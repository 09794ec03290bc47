/*
 * Tests of how the plug-in installs its item into the mail viewer's toolbar. They cover where the
 * item is inserted, skipping the insert when a saved toolbar already has it, the item's and
 * control's layout, a fresh item per request, a missing image, the allowed identifier list, and
 * the token check done at the first setup only. The client records the selectors it receives in a
 * journal, which the tests read for insert and validation calls. afterOwnSetUp swaps a runtime
 * method so a test can change the toolbar between the viewer's own setup and the plug-in's checks.
 */
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/MailClient.h"
#include "host/MessageViewer.h"
#include "host/Toolbar.h"
#include "platform/store/CredentialStore.h"
#include "platform/ui/Ui.h"
#include "plugin/PluginClasses.h"
#include "service/ServiceTesting.h"
#include "service/VZQDataManager.h"
#include "tests/plugin/PluginTest.h"
#include "tests/support/Emulator.h"

namespace fs = std::filesystem;
namespace rt = platform::runtime;
namespace ui = platform::ui;
using platform::Value;

namespace {

constexpr const char* kWhoAmI = "/api/v4/users/who_am_i";
constexpr const char* kMatterIds = "/api/v4/matters/ids";
constexpr const char* kInsert = "insertItemWithItemIdentifier:atIndex:";

class ToolbarTest : public qv::test::PluginTest {
  protected:
    // When several items match, the last one wins; the result is a null reference when none match.
    static rt::ObjectRef pluginItem(const rt::ObjectRef& viewer) {
        rt::ObjectRef found;
        for (const auto& item : host::Toolbar::items(host::MessageViewer::toolbar(viewer)))
            if (rt::msgSend(item, "itemIdentifier") == Value("VZQToolbarItem"))
                found = item;
        return found;
    }
    static std::shared_ptr<ui::SegmentedControl> controlOf(const rt::ObjectRef& item) {
        return ui::modelOf<ui::SegmentedControl>(rt::msgSend(item, "view"));
    }

    // The viewer's own toolbar set-up (reached through the plug-in's selector once exchanged)
    // followed by `after`: what a saved toolbar looks like when the plug-in's checks begin.
    static void afterOwnSetUp(std::function<void(const rt::ObjectRef& viewer)> after) {
        // The current implementation is captured before it is replaced, so the new one can still
        // run it first and then call `after`. The replacement lasts until the runtime is reset.
        // The string is the Objective-C type encoding of a method that returns void.
        rt::ClassRef viewer = rt::NSClassFromString("MessageViewer");
        rt::IMP own =
            rt::method_getImplementation(rt::class_getInstanceMethod(viewer, "pluginSetupToolbar"));
        rt::class_replaceMethod(
            viewer, "pluginSetupToolbar",
            rt::makeImplementation([own, after](const rt::ObjectRef& self, const std::string& sel,
                                                const Value::List& args) {
                Value result = (*own)(self, sel, args);
                after(self);
                return result;
            }),
            "v16@0:8");
    }

    static std::vector<std::int64_t> insertIndexes(host::Journal& journal) {
        std::vector<std::int64_t> out;
        for (const auto& call : journal.calls(kInsert)) {
            // The index stays -1 if the second argument is not an integer, so a malformed call
            // shows up in the comparison.
            std::int64_t index = -1;
            EXPECT_EQ(call.args.at(0), Value("VZQToolbarItem"));
            call.args.at(1).integerValue(index);
            out.push_back(index);
        }
        return out;
    }
};

// The rule the cases trace is count minus two when there are at least two items, otherwise the
// end: 5 items give 3, 2 give 0, 1 gives 1 and none gives 0.
TEST_F(ToolbarTest, TheItemGoesTwoPlacesBeforeTheEndOrAtTheEndOfAShortToolbar) {
    struct Case {
        std::vector<std::string> saved;
        std::int64_t index;
    } cases[] = {
        {host::MessageViewer::defaultConfiguration(), 3},  // five items
        {{"CheckMail", "Search"}, 0},
        {{"CheckMail"}, 1},
        {{}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.saved.size());
        rt::resetForTesting();
        quorvane::testing::resetServiceForTesting();
        host::MailClientOptions options;
        options.savedToolbar = c.saved;
        auto client = start(options);
        rt::ObjectRef viewer = client->openViewer();
        EXPECT_EQ(insertIndexes(client->journal()), std::vector<std::int64_t>{c.index});
        // Validated after the insertion.
        auto selectors = client->journal().selectors();
        // Counting from the insert onward checks that the toolbar is validated once, after the
        // item goes in.
        auto insert = std::find(selectors.begin(), selectors.end(), kInsert);
        ASSERT_NE(insert, selectors.end());
        EXPECT_EQ(std::count(insert, selectors.end(), "validateVisibleItems"), 1);
    }
}

// The saved item is kept in place and not inserted again, but validation still happens once.
TEST_F(ToolbarTest, ASavedToolbarThatHoldsTheItemGetsNoSecondOneAndIsStillValidated) {
    host::MailClientOptions options;
    options.savedToolbar = {"CheckMail", "VZQToolbarItem", "Search"};
    auto client = start(options);
    rt::ObjectRef toolbar = host::MessageViewer::toolbar(client->openViewer());
    EXPECT_EQ(host::Toolbar::itemIdentifiers(toolbar),
              (std::vector<std::string>{"CheckMail", "VZQToolbarItem", "Search"}));
    EXPECT_EQ(client->journal().count(kInsert), 0u);
    EXPECT_EQ(client->journal().count("validateVisibleItems"), 1u);
}

TEST_F(ToolbarTest, TheItemAndItsControlAreLaidOutAsTheToolbarExpects) {
    auto client = start();
    rt::ObjectRef item = pluginItem(client->openViewer());
    ASSERT_TRUE(item);
    const Value size = Value::Table{{"width", 180.0}, {"height", 28.0}};
    EXPECT_EQ(rt::msgSend(item, "minSize"), size);
    EXPECT_EQ(rt::msgSend(item, "maxSize"), size);
    EXPECT_EQ(rt::msgSend(item, "paletteLabel"), Value("Quorvane (Clio)"));
    EXPECT_EQ(rt::msgSend(item, "label"), Value(" File Message Clio Account "));

    auto control = controlOf(item);
    ASSERT_TRUE(control);
    EXPECT_EQ(control->segmentCount(), 3u);
    EXPECT_EQ(control->trackingMode(), ui::SegmentedControl::TrackingMode::Momentary);
    // Tracking mode and segment style are also compared as raw integers, so a change in the enum's
    // underlying values is caught.
    EXPECT_EQ(static_cast<std::int64_t>(control->trackingMode()), 2);
    EXPECT_EQ(static_cast<std::int64_t>(control->segmentStyle()), 5);
    // The control's target is the receiver of the first setupToolbar call.
    EXPECT_EQ(control->targetObject(), client->journal().calls("setupToolbar").at(0).receiver);
    EXPECT_EQ(control->action(), "morvishToolbarButtonClicked:");
    struct Expected {
        const char* toolTip;
        ui::Size imageSize;  // drawn 44 x 36 and 36 x 36, shown 18 points high
    } expected[] = {
        {"File Message", {22, 18}}, {"Clio sign-in/sign-out", {18, 18}}, {"Settings", {18, 18}}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto& segment = control->segment(i);
        EXPECT_EQ(segment.width, 55);
        EXPECT_EQ(segment.label, "");
        EXPECT_EQ(segment.toolTip, expected[i].toolTip);
        ASSERT_TRUE(segment.image);
        EXPECT_EQ(segment.image->size(), expected[i].imageSize);
    }
}

// Two requests, one with willBeInserted false and one true, must each return a new item with its
// own control. Neither may be the item already on the toolbar.
TEST_F(ToolbarTest, EveryRequestForTheItemMakesANewOne) {
    auto client = start();
    rt::ObjectRef viewer = client->openViewer();
    rt::ObjectRef toolbar = host::MessageViewer::toolbar(viewer);
    const char* kItem = "toolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:";
    Value first = rt::msgSend(viewer, kItem, {toolbar, "VZQToolbarItem", false});
    Value second = rt::msgSend(viewer, kItem, {toolbar, "VZQToolbarItem", true});
    ASSERT_TRUE(first.object() && second.object());
    EXPECT_NE(first.object(), second.object());
    EXPECT_NE(controlOf(first.object()), controlOf(second.object()));
    EXPECT_NE(first.object(), pluginItem(viewer));
    // The client's own identifiers still reach its own implementation.
    Value own = rt::msgSend(viewer, kItem, {toolbar, "Search", true});
    ASSERT_TRUE(own.object());
    EXPECT_EQ(rt::msgSend(own.object(), "itemIdentifier"), Value("Search"));
}

TEST_F(ToolbarTest, AMissingImageLeavesItsSegmentWithoutOne) {
    // A bundle whose resources lack "Clio".
    const fs::path bundle = home() / "Partial.mailbundle";
    const fs::path resources = bundle / "Contents" / "Resources";
    fs::create_directories(resources);
    const fs::path shipped = fs::path(QV_BUNDLE_DIR) / "Contents" / "Resources";
    fs::copy_file(shipped / "Briefcase.png", resources / "Briefcase.png");
    fs::copy_file(shipped / "Settings.png", resources / "Settings.png");
    auto client = start();
    const ui::Bundle loaded = quorvane::pluginBundle();
    // The partial bundle is active only while the viewer is opened. It is restored before the
    // ASSERT, so a failure cannot leave it in place for later tests.
    quorvane::setPluginBundle(ui::Bundle(bundle));
    auto control = controlOf(pluginItem(client->openViewer()));
    quorvane::setPluginBundle(loaded);
    ASSERT_TRUE(control);
    EXPECT_TRUE(control->segment(0).image);
    EXPECT_FALSE(control->segment(1).image);
    EXPECT_TRUE(control->segment(2).image);
    // A segment without an image keeps its tooltip.
    EXPECT_EQ(control->segment(1).toolTip, "Clio sign-in/sign-out");
}

// The plug-in's identifier is appended to the viewer's own list even when that list already has
// it, so the item appears twice.
TEST_F(ToolbarTest, TheAllowedIdentifiersEndWithThePluginsItemAlsoWhenTheViewerHasIt) {
    auto client = start();
    rt::ObjectRef viewer = client->openViewer();
    rt::ObjectRef toolbar = host::MessageViewer::toolbar(viewer);
    std::vector<std::string> expected = host::MessageViewer::ownIdentifiers();
    expected.push_back("VZQToolbarItem");
    EXPECT_EQ(texts(rt::msgSend(viewer, "toolbarAllowedItemIdentifiers:", {toolbar})), expected);

    // A client whose own list holds the item already: it is added all the same.
    rt::class_replaceMethod(
        rt::NSClassFromString("MessageViewer"),
        "pluginToolbarAllowedItemIdentifiers:", rt::makeImplementation([](auto&, auto&, auto&) {
            return Value(Value::List{"VZQToolbarItem", "Search"});
        }),
        "@24@0:8@16");
    EXPECT_EQ(texts(rt::msgSend(viewer, "toolbarAllowedItemIdentifiers:", {toolbar})),
              (std::vector<std::string>{"VZQToolbarItem", "Search", "VZQToolbarItem"}));
}

// Each case gets a fresh in-memory credential store. The hook disables segment 0 after the
// viewer's own setup, as a saved toolbar would come back. Only the first viewer with a valid token
// re-enables it and fetches matter ids, once. A second viewer is neither checked nor re-enabled.
TEST_F(ToolbarTest, TheFirstSetUpWithAValidTokenEnablesTheFilingSegmentOfASavedItemOnly) {
    struct Case {
        bool validFirst;
    } cases[] = {{true}, {false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.validFirst ? "valid first check" : "invalid first check");
        rt::resetForTesting();
        quorvane::testing::resetServiceForTesting();
        platform::CredentialStore::setSharedForTesting(
            std::make_shared<platform::MemoryCredentialStore>());
        auto pair = storeTokenPair();
        host::MailClientOptions options;
        options.savedToolbar = {"CheckMail", "VZQToolbarItem", "Search"};
        auto client = start(options);
        if (!c.validFirst) {
            emulator.revokeAccessToken(pair.accessToken);
            emulator.revokeRefreshToken(pair.refreshToken);
        }
        // The saved item comes back with its filing segment off.
        afterOwnSetUp([](const rt::ObjectRef& viewer) {
            if (auto control = controlOf(pluginItem(viewer)))
                control->setEnabled(false, 0);
        });
        auto first = controlOf(pluginItem(client->openViewer()));
        ASSERT_TRUE(first);
        EXPECT_EQ(first->isEnabledForSegment(0), c.validFirst);
        EXPECT_TRUE(first->isEnabledForSegment(1));
        EXPECT_EQ(emulator.count("GET", kMatterIds), c.validFirst ? 1u : 0u);

        // A second viewer: no check, no download, its saved item stays as it came.
        auto second = controlOf(pluginItem(client->openViewer()));
        ASSERT_TRUE(second);
        EXPECT_FALSE(second->isEnabledForSegment(0));
        EXPECT_EQ(emulator.count("GET", kMatterIds), c.validFirst ? 1u : 0u);
    }
}

// The who_am_i check runs once per process even when the token is refused. After the recorded
// requests are cleared, two more viewers make no requests at all.
TEST_F(ToolbarTest, OnlyTheFirstToolbarSetUpOfTheProcessChecksTheToken) {
    for (bool valid : {true, false}) {
        SCOPED_TRACE(valid ? "valid token" : "invalid token");
        rt::resetForTesting();
        quorvane::testing::resetServiceForTesting();
        platform::CredentialStore::setSharedForTesting(
            std::make_shared<platform::MemoryCredentialStore>());
        auto pair = storeTokenPair();
        auto client = start();
        if (!valid) {
            // Refused, and so is its refresh: the first check fails.
            emulator.revokeAccessToken(pair.accessToken);
            emulator.revokeRefreshToken(pair.refreshToken);
        }
        client->openViewer();
        EXPECT_EQ(emulator.count("GET", kWhoAmI), 1u);
        // The identifiers are fetched once, for a valid token only.
        EXPECT_EQ(emulator.count("GET", kMatterIds), valid ? 1u : 0u);
        EXPECT_EQ(VZQDataManager::sharedManager().isTokenValid(), valid);
        emulator.clearRequests();
        client->openViewer();
        client->openViewer();
        EXPECT_EQ(emulator.count("GET", kWhoAmI), 0u);
        EXPECT_EQ(emulator.count("GET", kMatterIds), 0u);
    }
}

}  // namespace
