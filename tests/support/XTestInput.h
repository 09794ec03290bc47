#pragma once

#include <string>

typedef struct _GtkWidget GtkWidget;

// Input as a user gives it: sent to the X server through its test extension and read back by GTK
// like any other, so the pointer moves to the widget and enters it, then buttons and keys follow.
// For the windowed tests and the demo. Main thread (GDK's display connection is used); each
// answers false when the widget is not mapped on the screen, and then sends nothing.
namespace qv::test::xinput {

// A left click in the middle of `widget`.
bool click(GtkWidget* widget);
// A left click at (x, y) of `widget`'s own coordinates; with `heldKey` (a GDK key value, such as
// GDK_KEY_Shift_L) held down during the click when it is not 0.
bool clickAt(GtkWidget* widget, int x, int y, unsigned heldKey = 0);
// A click into `widget`, then the keys of `text` (ASCII; a line feed is the Return key). With
// `replacing`, Ctrl+A after the click selects what the field holds, so that the keys replace it.
bool type(GtkWidget* widget, const std::string& text, bool replacing = false);
// A key (a GDK key value, which is the X key symbol), with the pointer over `widget`; with
// `heldKey` held down around it when it is not 0 (GDK_KEY_Control_L and GDK_KEY_a: select all).
bool pressKey(GtkWidget* widget, unsigned key, unsigned heldKey = 0);

}  // namespace qv::test::xinput
