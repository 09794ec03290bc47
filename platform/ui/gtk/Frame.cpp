/*
 * Waits for a top-level window's frame clock to finish painting a frame in which the window's
 * "draw" signal ran, or for a timeout. The wait is a heap-allocated `FrameWait` that holds a
 * reference on the window and on the clock. `finish` disconnects both handlers, removes the timer,
 * drops the references and deletes the record before calling `done`, so `done` may start a new
 * wait.
 */
#include "platform/ui/gtk/Frame.h"

#include <gtk/gtk.h>

namespace platform::ui::gtk {

namespace {

struct FrameWait {
    GtkWidget* top = nullptr;        // a reference held
    GdkFrameClock* clock = nullptr;  // a reference held
    gulong drawHandler = 0;
    gulong paintHandler = 0;
    guint timeout = 0;
    bool drawn = false;
    std::function<void(bool)> done;

    // `done` is moved out before `delete this` because it is a member of the record being deleted.
    // The caller's callback runs last, after every hook is gone.
    void finish(bool ok) {
        g_signal_handler_disconnect(top, drawHandler);
        g_signal_handler_disconnect(clock, paintHandler);
        if (timeout)
            g_source_remove(timeout);
        auto then = std::move(done);
        g_object_unref(clock);
        g_object_unref(top);
        delete this;
        then(ok);
    }
};

// This is connected "after", so it runs once the window's own drawing has happened. FALSE lets
// other draw handlers still run.
gboolean onDraw(GtkWidget*, cairo_t*, gpointer wait) {
    static_cast<FrameWait*>(wait)->drawn = true;
    return FALSE;
}

void onAfterPaint(GdkFrameClock*, gpointer data) {
    auto* wait = static_cast<FrameWait*>(data);
    // A frame in which the window itself was drawn: the changes before the wait are on it.
    if (wait->drawn)
        wait->finish(true);
}

gboolean onTimeout(gpointer data) {
    auto* wait = static_cast<FrameWait*>(data);
    // This is zeroed so that `finish` does not remove the source that is already being removed by
    // this callback's return value.
    wait->timeout = 0;  // removed by answering G_SOURCE_REMOVE
    wait->finish(false);
    return G_SOURCE_REMOVE;
}

}  // namespace

void whenNextFrameDrawn(GtkWidget* widget, std::function<void(bool)> done, double seconds) {
    GtkWidget* top = widget ? gtk_widget_get_toplevel(widget) : nullptr;
    GdkFrameClock* clock = top ? gtk_widget_get_frame_clock(top) : nullptr;
    // A widget that is null, or not realised, has no frame clock.
    if (!clock) {
        done(false);  // not realised: nothing will be painted
        return;
    }
    auto* wait = new FrameWait;
    wait->top = GTK_WIDGET(g_object_ref(top));
    wait->clock = GDK_FRAME_CLOCK(g_object_ref(clock));
    wait->done = std::move(done);
    wait->drawHandler = g_signal_connect_after(top, "draw", G_CALLBACK(onDraw), wait);
    wait->paintHandler = g_signal_connect(clock, "after-paint", G_CALLBACK(onAfterPaint), wait);
    // Seconds become milliseconds, truncated. The default 10 gives 10000, and 0.0005 gives 0.
    wait->timeout = g_timeout_add(static_cast<guint>(seconds * 1000), onTimeout, wait);
    // Queuing a draw forces the window to be drawn in the next frame even when nothing changed, so
    // the wait can end with true.
    gtk_widget_queue_draw(top);
}

}  // namespace platform::ui::gtk
