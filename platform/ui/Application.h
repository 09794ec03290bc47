#pragma once

#include <optional>

// Application-modal runs, as the platform's application object runs them. Main thread only.
//
// A run shows its window and serves the main thread (platform/dispatch: events only when
// started inside a main-queue task, events and the main queue otherwise) until it is stopped,
// then answers its stop code; the window stays as it is (callers hide it). Runs nest: a stop
// ends the innermost run only. The first stop of a run wins: later stops before it returns
// change nothing.
namespace platform::ui {

class Window;

class Application {
  public:
    static constexpr long kModalResponseStop = -1000;
    static constexpr long kModalResponseAbort = -1001;

    static long runModalForWindow(Window& window);
    static void stopModalWithCode(long code);
    static void stopModal() { stopModalWithCode(kModalResponseStop); }
    static void abortModal() { stopModalWithCode(kModalResponseAbort); }

    // The window of the innermost run, or null; how many runs are open.
    static Window* modalWindow();
    static int modalDepth();
};

}  // namespace platform::ui
