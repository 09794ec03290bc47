#include "tests/gtk/GtkTestSupport.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include <chrono>
#include <thread>

#include "platform/dispatch/Dispatch.h"

namespace qv::test::gtk {

void GtkTest::SetUp() {
    QvTest::SetUp();
    static const bool up = gtk_init_check(nullptr, nullptr);
    ASSERT_TRUE(up) << "no display: the windowed tests run under tests/support/with-display.sh";
}

bool serveUntil(const std::function<bool()>& done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (!g_main_context_iteration(nullptr, FALSE))
            platform::dispatch::runUntil([] { return false; }, 0.005);
    }
    return true;
}

namespace {

gboolean noteDrawn(GtkWidget*, cairo_t*, gpointer flag) {
    *static_cast<bool*>(flag) = true;
    return FALSE;
}

// A point of `widget` (its own coordinates; none: the middle) on the X screen.
bool onScreen(GtkWidget* widget, int* x, int* y, bool middle) {
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    GdkWindow* window = gtk_widget_get_window(top);
    if (!window || !gtk_widget_get_mapped(widget))
        return false;
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    int wx = 0, wy = 0, ox = 0, oy = 0;
    if (!gtk_widget_translate_coordinates(widget, top, middle ? a.width / 2 : *x,
                                          middle ? a.height / 2 : *y, &wx, &wy))
        return false;
    gdk_window_get_origin(window, &ox, &oy);
    *x = ox + wx;
    *y = oy + wy;
    return true;
}

Display* xDisplay() {
    return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

void pressKey(Display* d, KeySym sym) {
    KeyCode code = XKeysymToKeycode(d, sym);
    const bool shifted = XkbKeycodeToKeysym(d, code, 0, 0) != sym;
    KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    if (shifted)
        XTestFakeKeyEvent(d, shift, True, 0);
    XTestFakeKeyEvent(d, code, True, 0);
    XTestFakeKeyEvent(d, code, False, 0);
    if (shifted)
        XTestFakeKeyEvent(d, shift, False, 0);
}

}  // namespace

bool waitUntilDrawn(GtkWidget* widget, double seconds) {
    bool drawn = false;
    gulong id = g_signal_connect_after(widget, "draw", G_CALLBACK(noteDrawn), &drawn);
    gtk_widget_queue_draw(widget);
    bool ok = serveUntil([&] { return gtk_widget_get_mapped(widget) && drawn; }, seconds);
    g_signal_handler_disconnect(widget, id);
    return ok;
}

// Input goes through the X server's test extension, so GTK reads it as it reads a user's: the
// pointer moves there and enters the widget, then buttons and keys follow.
namespace {

Display* pointAt(GtkWidget* widget, int x = 0, int y = 0, bool middle = true) {
    if (!onScreen(widget, &x, &y, middle))
        return nullptr;
    Display* d = xDisplay();
    XTestFakeMotionEvent(d, -1, x, y, 0);
    return d;
}

bool clickPoint(GtkWidget* widget, int x, int y, bool middle) {
    Display* d = pointAt(widget, x, y, middle);
    if (!d)
        return false;
    XTestFakeButtonEvent(d, 1, True, 0);
    XTestFakeButtonEvent(d, 1, False, 0);
    XFlush(d);
    return true;
}

}  // namespace

bool click(GtkWidget* widget) {
    return clickPoint(widget, 0, 0, true);
}

bool clickAt(GtkWidget* widget, int x, int y) {
    return clickPoint(widget, x, y, false);
}

bool type(GtkWidget* widget, const std::string& text) {
    if (!click(widget))
        return false;
    Display* d = xDisplay();
    for (unsigned char c : text)
        pressKey(d, gdk_unicode_to_keyval(c));
    XFlush(d);
    return true;
}

bool pressEscape(GtkWidget* widget) {
    Display* d = pointAt(widget);
    if (!d)
        return false;
    pressKey(d, XK_Escape);
    XFlush(d);
    return true;
}

std::filesystem::path screenshotPath(const std::string& name) {
    return std::filesystem::path(QV_SCREENSHOTS_DIR) / (name + ".png");
}

}  // namespace qv::test::gtk
