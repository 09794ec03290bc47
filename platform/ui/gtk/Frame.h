#pragma once

#include <functional>

typedef struct _GtkWidget GtkWidget;

// Waiting for what a window shows: GTK lays out and paints a window in frames of its frame
// clock, so what the models changed is on the screen once a frame begun after the change has
// been painted. Main thread.
namespace platform::ui::gtk {

// Calls `done` with true once the top-level window of `widget` has painted a whole frame begun
// after this call (the window drawn anew, every change made before the call laid out and
// drawn); with false when none came within `seconds` (a window not shown, say). `done` runs on
// the main thread, from the frame clock's "after-paint", before anything else can change the
// window.
void whenNextFrameDrawn(GtkWidget* widget, std::function<void(bool)> done, double seconds = 10);

}  // namespace platform::ui::gtk
