#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A modal alert: message text, informative text, buttons, and an application-modal run on the
// main thread that ends when the user presses a button (through a back end's widget or the
// driver below).
namespace platform::ui {

class Alert {
  public:
    static constexpr long kFirstButtonReturn = 1000;

    std::string messageText;
    std::string informativeText;

    void addButtonWithTitle(const std::string& title);
    const std::vector<std::string>& buttons() const { return buttons_; }

    // On the main thread: runs modally until a button is pressed (through the driver) and
    // answers kFirstButtonReturn + the button's index. Serves events only when started inside
    // a main-queue task (see platform/dispatch).
    // The back end shows it between present and close (Backend.h).
    long runModal();

    // Input: the user pressed the button at `index` of the running alert. The first press
    // ends the run; later ones, and presses of an alert not running, change nothing.
    void userPress(std::size_t index);
    bool isRunning() const { return running_ != nullptr; }

    struct Running;  // the run's state, shared with the driver

  private:
    std::vector<std::string> buttons_;
    std::shared_ptr<Running> running_;
};

// What tests use to see alerts and act as the user. Every function is callable from any
// thread; presses reach the main thread as events.
namespace driver {

struct ShownAlert {
    std::string messageText;
    std::string informativeText;
    std::vector<std::string> buttons;
};

// Every alert that has been run since the last clear, in the order they opened.
std::vector<ShownAlert> shownAlerts();
void clearShownAlerts();
// The alert open now (the innermost), if any.
std::optional<ShownAlert> openAlert();
// Waits (real seconds) until an alert is open; answers whether one is.
bool waitForOpenAlert(double seconds = 10);
// Presses the button titled `title` on the open alert; false when no such alert is open.
bool pressButton(const std::string& title);
// When on, every alert is recorded and its first button pressed at once (no user needed). Off
// in the product (its user presses); the test environment turns it on before each test.
void setAutoPress(bool on);

}  // namespace driver

}  // namespace platform::ui
