/*
 * Synthesises pointer, button and key events through the X test extension on GDK's display, so GTK
 * receives them as real input. Each public call first maps a widget point to screen coordinates
 * through its toplevel window's origin. It then moves the pointer there, sends the button or key
 * presses, and flushes the display so the server gets them at once.
 */
#include "tests/support/XTestInput.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace qv::test::xinput {

namespace {

// A point of `widget` (its own coordinates; `middle`: its middle) on the X screen.
bool onScreen(GtkWidget* widget, int* x, int* y, bool middle) {
    // An unmapped widget, or a toplevel without a GdkWindow, yields false, and the callers then
    // send no event.
    if (!widget || !gtk_widget_get_mapped(widget))
        return false;
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    GdkWindow* window = gtk_widget_get_window(top);
    if (!window)
        return false;
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    int wx = 0, wy = 0, ox = 0, oy = 0;
    // Coordinates are first translated into the toplevel, then the toplevel's screen origin is
    // added. For example, (110, 45) in a toplevel whose origin is (200, 300) becomes (310, 345).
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

void holdKey(Display* d, KeySym sym, bool down) {
    if (sym)
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), down ? True : False, 0);
}

void tapKey(Display* d, KeySym sym) {
    KeyCode code = XKeysymToKeycode(d, sym);
    // When the symbol is not the key's unshifted level, as for a capital letter, Shift is held
    // around the press.
    const bool shifted = XkbKeycodeToKeysym(d, code, 0, 0) != sym;
    if (shifted)
        holdKey(d, XK_Shift_L, true);
    XTestFakeKeyEvent(d, code, True, 0);
    XTestFakeKeyEvent(d, code, False, 0);
    if (shifted)
        holdKey(d, XK_Shift_L, false);
}

Display* pointAt(GtkWidget* widget, int x, int y, bool middle) {
    if (!onScreen(widget, &x, &y, middle))
        return nullptr;
    Display* d = xDisplay();
    // Screen -1 tells XTest to use the display's current screen.
    XTestFakeMotionEvent(d, -1, x, y, 0);
    return d;
}

bool clickPoint(GtkWidget* widget, int x, int y, bool middle, unsigned heldKey) {
    Display* d = pointAt(widget, x, y, middle);
    if (!d)
        return false;
    holdKey(d, heldKey, true);
    XTestFakeButtonEvent(d, 1, True, 0);
    XTestFakeButtonEvent(d, 1, False, 0);
    holdKey(d, heldKey, false);
    XFlush(d);
    return true;
}

}  // namespace

bool click(GtkWidget* widget) {
    return clickPoint(widget, 0, 0, true, 0);
}

bool clickAt(GtkWidget* widget, int x, int y, unsigned heldKey) {
    return clickPoint(widget, x, y, false, heldKey);
}

bool type(GtkWidget* widget, const std::string& text, bool replacing) {
    if (!click(widget))
        return false;
    Display* d = xDisplay();
    if (replacing) {
        holdKey(d, XK_Control_L, true);
        tapKey(d, XK_a);
        holdKey(d, XK_Control_L, false);
    }
    // A line feed becomes Return. Every other byte goes through gdk_unicode_to_keyval as a code
    // point below 256.
    for (unsigned char c : text)
        tapKey(d, c == '\n' ? GDK_KEY_Return : gdk_unicode_to_keyval(c));
    XFlush(d);
    return true;
}

bool pressKey(GtkWidget* widget, unsigned key, unsigned heldKey) {
    Display* d = pointAt(widget, 0, 0, true);
    if (!d)
        return false;
    holdKey(d, heldKey, true);
    tapKey(d, key);
    holdKey(d, heldKey, false);
    XFlush(d);
    return true;
}

}  // namespace qv::test::xinput
