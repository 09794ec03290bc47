/*
 * Keeps a main-thread stack of sessions, one per nested modal run, each holding its window and
 * stop code. runModalForWindow pushes a session and serves the main thread until stopModalWithCode
 * sets the innermost session's code. A window stays modal while any open session still names it.
 */
#include "platform/ui/Application.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/base/ScopeExit.h"
#include "platform/dispatch/Assert.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {

struct Session {
    Window* window;
    std::optional<long> code;
};

// Innermost last. Main thread only.
std::vector<Session*>& sessions() {
    static auto* s = new std::vector<Session*>;
    return *s;
}

}  // namespace

long Application::runModalForWindow(Window& window) {
    QV_ASSERT(dispatch::isMainThread(), "modal runs are on the main thread");
    Session session{&window, std::nullopt};
    window.makeKeyAndOrderFront();
    sessions().push_back(&session);
    window.setModal(true);
    // The run ends with its session also when the work it serves throws.
    {
        // Pops before checking, so a window that an outer run also shows keeps its modal flag
        // until that run ends.
        ScopeExit end([&window] {
            sessions().pop_back();
            bool stillModal = std::any_of(sessions().begin(), sessions().end(),
                                          [&](const Session* s) { return s->window == &window; });
            if (!stillModal)
                window.setModal(false);
        });
        dispatch::runModal([&] { return session.code.has_value(); });
    }
    return *session.code;
}

void Application::stopModalWithCode(long code) {
    QV_ASSERT(dispatch::isMainThread(), "modal runs are stopped on the main thread");
    if (sessions().empty())
        return;
    Session* innermost = sessions().back();
    // Only the first stop sets the code; later stops before the run returns leave it as it is.
    if (!innermost->code)
        innermost->code = code;
    // Wakes the main thread so the run's predicate is checked again.
    dispatch::wakeMain();
}

Window* Application::modalWindow() {
    return sessions().empty() ? nullptr : sessions().back()->window;
}

int Application::modalDepth() {
    return static_cast<int>(sessions().size());
}

}  // namespace platform::ui
