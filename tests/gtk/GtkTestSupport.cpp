/*
 * Implements the windowed test helpers. The fixture starts GTK at most once per process and fails
 * each test when no display is there. All waits go through serveUntil, which runs the dispatch
 * layer's main loop until a condition holds or time runs out. waitUntilDrawn listens to the
 * widget's draw signal only for the length of its wait.
 */
#include "tests/gtk/GtkTestSupport.h"

#include "platform/dispatch/Dispatch.h"

namespace qv::test::gtk {

void GtkTest::SetUp() {
    QvTest::SetUp();
    // The function-local static makes gtk_init_check run on the first SetUp only; later tests
    // reuse its answer instead of trying again.
    static const bool up = gtk_init_check(nullptr, nullptr);
    ASSERT_TRUE(up) << "no display: the windowed tests run under tests/support/with-display.sh";
}

bool serveUntil(const std::function<bool()>& done, double seconds) {
    // The main loop is GLib's: GTK's events are served with the main queue and the events.
    return platform::dispatch::runUntil(done, seconds);
}

namespace {

gboolean noteDrawn(GtkWidget*, cairo_t*, gpointer flag) {
    *static_cast<bool*>(flag) = true;
    return FALSE;
}

}  // namespace

bool waitUntilDrawn(GtkWidget* widget, double seconds) {
    bool drawn = false;
    // The handler only sets the flag and returns FALSE, so other draw handlers still run; it is
    // disconnected again after the wait, whether the wait succeeded or not.
    gulong id = g_signal_connect_after(widget, "draw", G_CALLBACK(noteDrawn), &drawn);
    gtk_widget_queue_draw(widget);
    // Both must hold: a widget that drew once but is not mapped, or is mapped but has not drawn
    // since the queued redraw, keeps the wait going.
    bool ok = serveUntil([&] { return gtk_widget_get_mapped(widget) && drawn; }, seconds);
    g_signal_handler_disconnect(widget, id);
    return ok;
}

bool pressEscape(GtkWidget* widget) {
    return xinput::pressKey(widget, GDK_KEY_Escape);
}

std::filesystem::path screenshotPath(const std::string& name) {
    return std::filesystem::path(QV_SCREENSHOTS_DIR) / (name + ".png");
}

}  // namespace qv::test::gtk
