// The settings window: its radio buttons show the stored region, Save stores the chosen one.

#include <filesystem>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "platform/store/Plist.h"
#include "plugin/VZQSettingsWindowController.h"
#include "service/ServiceSettings.h"
#include "tests/plugin/PickerTestFixture.h"

namespace driver = platform::ui::driver;
using platform::ui::State;

namespace {

// The tests expect no preferences file at their start and drive windows through the UI driver,
// whose input is handled on this thread while serveUntil runs.
class SettingsWindowTest : public qv::test::WindowTest {
  protected:
    static std::filesystem::path prefs() { return quorvane::settings::preferencesFile(); }

    // The stored "VZQServer", none when the file or the key is missing.
    static std::optional<std::int64_t> storedRegion() {
        // A missing or unreadable file gives no table, hence no region.
        auto table = platform::plist::readDictionary(prefs());
        if (!table)
            return std::nullopt;
        auto it = table->find("VZQServer");
        std::int64_t region = 0;
        // A key whose value is not an integer also counts as no region.
        if (it == table->end() || !it->second.integerValue(region))
            return std::nullopt;
        return region;
    }

    static void storeRegion(std::int64_t region) {
        // The preferences directory may not exist yet, so it is created before the atomic write.
        std::filesystem::create_directories(prefs().parent_path());
        ASSERT_TRUE(platform::plist::writeFileAtomically(
            prefs(), platform::Value(platform::Value::Table{{"VZQServer", region}})));
    }

    // A window as the toolbar makes one: shown at once.
    static std::unique_ptr<VZQSettingsWindowController> open() {
        auto controller = std::make_unique<VZQSettingsWindowController>();
        controller->configuteButtonsAndShow();
        return controller;
    }

    // Window numbers are how the driver addresses a window.
    static std::uint64_t number(VZQSettingsWindowController& c) {
        return c.window()->windowNumber();
    }

    // Waits until the driver's input has reached the window (events run on this thread).
    static bool serveUntil(const std::function<bool()>& done) {
        return platform::dispatch::runUntil(done, 20);
    }
};

// No file means region 0: North America is on, and Save writes 0 and closes the window.
TEST_F(SettingsWindowTest, WithNoPreferencesFileNorthAmericaIsChosenAndSaveWritesIt) {
    ASSERT_FALSE(std::filesystem::exists(prefs()));
    auto settings = open();
    ASSERT_TRUE(settings->northAmericanServerButton && settings->europeanServerButton);
    EXPECT_EQ(settings->northAmericanServerButton->state(), State::On);
    EXPECT_EQ(settings->europeanServerButton->state(), State::Off);
    EXPECT_TRUE(settings->window()->isVisible());
    EXPECT_TRUE(settings->serverLabel);
    // The click arrives as an event, so the test serves the main thread until the window hides
    // before reading the file.
    ASSERT_TRUE(driver::click(number(*settings), "saveButton"));
    ASSERT_TRUE(serveUntil([&] { return !settings->window()->isVisible(); }));
    EXPECT_EQ(storedRegion(), 0);
}

TEST_F(SettingsWindowTest, PickingEuropeAndSavingStoresRegionOne) {
    auto settings = open();
    // Row 1 of the radio group is Europe.
    ASSERT_TRUE(driver::pickRadio(number(*settings), "serverGroup", 1));
    ASSERT_TRUE(serveUntil([&] { return settings->europeanServerButton->state() == State::On; }));
    EXPECT_EQ(settings->northAmericanServerButton->state(), State::Off);
    driver::click(number(*settings), "saveButton");
    ASSERT_TRUE(serveUntil([&] { return storedRegion() == 1; }));
    EXPECT_FALSE(settings->window()->isVisible());
    // The next window starts from the stored region, and saving it unchanged writes it again.
    auto next = open();
    EXPECT_EQ(next->northAmericanServerButton->state(), State::Off);
    EXPECT_EQ(next->europeanServerButton->state(), State::On);
    // The file is removed before the direct Save, so the check shows that this save wrote region 1
    // rather than that the earlier file survived.
    std::filesystem::remove(prefs());
    next->saveButtonClicked(platform::Value());
    EXPECT_EQ(storedRegion(), 1);
}

// Picking Europe and then closing leaves no file: only Save writes.
TEST_F(SettingsWindowTest, ClosingWithoutSaveStoresNothing) {
    auto settings = open();
    driver::pickRadio(number(*settings), "serverGroup", 1);
    driver::clickCloseButton(number(*settings));
    ASSERT_TRUE(serveUntil([&] { return !settings->window()->isVisible(); }));
    EXPECT_FALSE(std::filesystem::exists(prefs()));
}

TEST_F(SettingsWindowTest, WithTwoWindowsTheLastSaveWins) {
    auto first = open();
    auto second = open();
    // Two separate windows, each showing the region read when it opened.
    EXPECT_NE(number(*first), number(*second));
    driver::pickRadio(number(*first), "serverGroup", 1);
    ASSERT_TRUE(serveUntil([&] { return first->europeanServerButton->state() == State::On; }));
    driver::click(number(*first), "saveButton");
    ASSERT_TRUE(serveUntil([&] { return storedRegion() == 1; }));
    // The second window still shows North America, as it was opened.
    driver::click(number(*second), "saveButton");
    // The second window's Save writes its own state, 0, over the first window's 1.
    ASSERT_TRUE(serveUntil([&] { return storedRegion() == 0; }));
    // Every later request uses the chosen region's addresses.
    EXPECT_EQ(VZQApiClioManager::sharedInstance().server(), 0u);
}

// 7 is not a known region, so showing stops with the assertion "undefined VZQServer"; the window
// stays hidden and the hand-edited value stays in the file.
TEST_F(SettingsWindowTest, AHandEditedRegionStopsTheShowing) {
    storeRegion(7);
    auto settings = std::make_unique<VZQSettingsWindowController>();
    EXPECT_THROW(settings->configuteButtonsAndShow(), platform::AssertionFailure);
    EXPECT_EQ(platform::assertionFailuresForTesting(),
              (std::vector<std::string>{"undefined VZQServer"}));
    EXPECT_FALSE(settings->window()->isVisible());
    EXPECT_EQ(storedRegion(), 7);
}

TEST_F(SettingsWindowTest, TheMixedStateStopsTheSavingAndStoresNothing) {
    auto settings = open();
    // Mixed is neither on nor off, so saving asserts "Undefined state" before anything is written.
    settings->northAmericanServerButton->setState(State::Mixed);
    EXPECT_THROW(settings->saveButtonClicked(platform::Value()), platform::AssertionFailure);
    EXPECT_EQ(platform::assertionFailuresForTesting(),
              (std::vector<std::string>{"Undefined state"}));
    EXPECT_FALSE(std::filesystem::exists(prefs()));
    EXPECT_TRUE(settings->window()->isVisible());
    // Through the Save button, the failed call ends and the window stays up.
    platform::clearAssertionFailuresForTesting();
    driver::click(number(*settings), "saveButton");
    // From the button, the failure is recorded but no exception reaches the test, which therefore
    // waits for the record to appear.
    ASSERT_TRUE(serveUntil([] { return !platform::assertionFailuresForTesting().empty(); }));
    EXPECT_EQ(platform::assertionFailuresForTesting(),
              (std::vector<std::string>{"Undefined state"}));
    EXPECT_TRUE(settings->window()->isVisible());
    EXPECT_FALSE(std::filesystem::exists(prefs()));
}

}  // namespace
