#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Value.h"

// What tests use to act as the user and to read what windows show, on either back end. Every
// function may be called from any thread: input reaches the main thread as an event (through
// platform/dispatch) and runs there through the models' input entry points (Backend.h); reads
// come from the layer's record of what each window shows, kept up to date on the main thread.
// Nothing is pressed for a window unless a test says so. Alerts keep their own functions
// (Alert.h).
namespace platform::ui {
class SegmentedControl;
class View;
class Window;
}  // namespace platform::ui

namespace platform::ui::driver {

struct ShownView {
    std::string identifier;
    std::string kind;
    Value::Table properties;  // as the view's `describe` gives them (Backend.h)
};

struct ShownWindow {
    std::uint64_t number = 0;
    std::string layoutName;
    std::string title;
    double width = 0, height = 0;
    bool visible = false;
    bool modal = false;
    std::vector<ShownView> views;  // radio cells and placeholder contents included

    // The view of that identifier, or null.
    const ShownView* view(const std::string& identifier) const;
};

// Every live window, in the order they were made.
std::vector<ShownWindow> windows();
std::optional<ShownWindow> window(std::uint64_t number);
// The newest visible window of that layout, or none.
std::optional<ShownWindow> visibleWindow(const std::string& layoutName);
// Waits (real seconds) until a window of that layout is visible; answers its number.
std::optional<std::uint64_t> waitForVisibleWindow(const std::string& layoutName,
                                                  double seconds = 10);
// Waits (real seconds) until `condition` holds; it is checked at each change of what is shown.
bool waitUntil(const std::function<bool()>& condition, double seconds = 10);

// Input. Each answers false when the window or view is not there (or not of that kind) at the
// time of the call; the event then is not posted.
bool typeText(std::uint64_t window, const std::string& view, const std::string& text);
bool click(std::uint64_t window, const std::string& view);  // a push button or a check box
bool pickRadio(std::uint64_t window, const std::string& group, std::size_t cell);
bool selectRows(std::uint64_t window, const std::string& table, std::vector<std::size_t> rows);
bool clickSegment(std::uint64_t window, const std::string& view, std::size_t segment);
bool pressEscape(std::uint64_t window);
bool pressReturn(std::uint64_t window);
bool clickCloseButton(std::uint64_t window);
// A control shown outside a window (the toolbar item's): a click on one of its segments.
void clickSegment(const std::shared_ptr<SegmentedControl>& control, std::size_t segment);

// The layer's own use: keeps the record of what is shown (main thread).
void recordWindow(const Window& window);
void recordView(const View& view);
void forgetWindow(std::uint64_t number);

}  // namespace platform::ui::driver
