#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/dispatch/Assert.h"
#include "platform/ui/Driver.h"
#include "plugin/MattersWindowController.h"
#include "plugin/PluginClasses.h"
#include "tests/service/ServiceTestFixture.h"

namespace qv::test {

// A matter as the service stores it.
inline nlohmann::json matterRecord(std::int64_t id, const std::string& client,
                                   const std::string& number, const std::string& description,
                                   const std::string& status = "Open") {
    return {{"id", id},
            {"client", {{"id", 500 + id % 7}, {"name", client}}},
            {"display_number", number},
            {"description", description},
            {"status", status},
            {"maildrop_address", "m" + std::to_string(id) + "@maildrop.clio.com"}};
}

// The picker and the settings window against the emulator, signed in, with the bundle of this
// build; the driver acts as the user.
class WindowTest : public ServiceTest {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        signIn();
        quorvane::setPluginBundle(platform::ui::Bundle(QV_BUNDLE_DIR));
        quorvane::testing::resetPickerForTesting();
        platform::clearAssertionFailuresForTesting();
    }

    void TearDown() override {
        emulator.stopHolding();
        emulator.releaseAllHeld();
        quorvane::testing::resetPickerForTesting();
        ServiceTest::TearDown();
    }

    // Stores `matters` at the service, `pageSize` to a page.
    void storeMatters(const std::vector<nlohmann::json>& matters, int pageSize = 10) {
        std::lock_guard lock(emulator.mutex());
        emulator.state()["matters"] = matters;
        emulator.state()["matterPageSize"] = pageSize;
    }

    // The picker's search requests (first pages and next pages alike).
    std::vector<RecordedRequest> searches() { return emulator.requests("GET", kMatters); }
    // Releases the held answer of the first held search for `query` (a next page when `next`).
    bool release(const std::string& query, bool next = false) {
        return emulator.releaseHeld([&](const RecordedRequest& r) {
            return r.param("query") == query && r.param("page_token").has_value() == next;
        });
    }

    // Runs the picker modally on this (the main) thread while `user` acts on another thread
    // with the window's number; answers the run's result. When the user's part leaves the run
    // up, the close button ends it.
    bool runPicker(const std::function<void(std::uint64_t window)>& user) {
        std::atomic<bool> ended{false};
        std::thread acting([&] {
            auto window = platform::ui::driver::waitForVisibleWindow("MattersWindow");
            EXPECT_TRUE(window) << "waited 10 s for the picker to show";
            if (window) {
                user(*window);
                // The user's last input may still be on its way; only a run left up is ended.
                if (!platform::ui::driver::waitUntil([&] { return ended.load(); }, 5))
                    platform::ui::driver::clickCloseButton(*window);
            }
        });
        const bool result =
            MattersWindowController::sharedWindowController().displayModalWindowToSelectMatter();
        ended = true;
        acting.join();
        return result;
    }

    // A property of the picker's table, from the driver's record; an empty list when absent.
    static platform::Value::List tableProperty(std::uint64_t window, const std::string& name) {
        auto shown = platform::ui::driver::window(window);
        const platform::ui::driver::ShownView* table = shown ? shown->view("tableView") : nullptr;
        if (!table)
            return {};
        auto property = table->properties.find(name);
        if (property == table->properties.end() || !property->second.list())
            return {};
        return *property->second.list();
    }

    // What the picker's table shows: the matter number of each row.
    static std::vector<std::string> shownNumbers(std::uint64_t window) {
        std::vector<std::string> numbers;
        for (const platform::Value& row : tableProperty(window, "rows")) {
            const std::string* text = nullptr;
            if (const platform::Value::Table* cells = row.table()) {
                auto number = cells->find("matterNumber");
                text = number != cells->end() ? number->second.text() : nullptr;
            }
            numbers.push_back(text ? *text : std::string());
        }
        return numbers;
    }

    // The rows the table shows selected.
    static std::vector<std::int64_t> shownSelection(std::uint64_t window) {
        std::vector<std::int64_t> rows;
        for (const platform::Value& row : tableProperty(window, "selection")) {
            std::int64_t n = 0;
            if (row.integerValue(n))
                rows.push_back(n);
        }
        return rows;
    }
    static bool waitForSelection(std::uint64_t window, const std::vector<std::int64_t>& rows) {
        const bool shown =
            platform::ui::driver::waitUntil([&] { return shownSelection(window) == rows; }, 20);
        EXPECT_EQ(shownSelection(window), rows);
        return shown;
    }

    // Waits until the table shows exactly `numbers`.
    static bool waitForRows(std::uint64_t window, const std::vector<std::string>& numbers) {
        const bool shown =
            platform::ui::driver::waitUntil([&] { return shownNumbers(window) == numbers; }, 20);
        EXPECT_EQ(shownNumbers(window), numbers);
        return shown;
    }

    static MattersWindowController& picker() {
        return MattersWindowController::sharedWindowController();
    }
    // The matter numbers of a list of matters.
    static std::vector<std::string> numbers(const std::vector<Matter>& matters) {
        std::vector<std::string> out;
        for (const Matter& m : matters)
            out.push_back(m.matterNumber());
        return out;
    }

    static constexpr const char* kMatters = "/api/v4/matters";
};

}  // namespace qv::test
