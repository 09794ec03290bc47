#pragma once

#include <functional>
#include <string>

#include "platform/base/Value.h"

typedef struct _GtkWidget GtkWidget;

// The "gtk" back end of the desktop interface (platform/ui/Backend.h): real GTK 3 widgets for
// every window, control and alert of the layer, built from the same models (and so from the
// same layout files) as the headless back end. It registers itself when this library loads;
// the setting "ui.backend" = "gtk" (or `useBackend("gtk")`) puts it in use, which opens the
// display (GTK is set up then; without a display the layer keeps the headless back end).
//
// Rendering: a window is a GtkWindow whose content is a GtkFixed; each view sits at its frame.
// Kinds: button -> GtkButton, checkBox -> GtkCheckButton, textField -> GtkEntry, label ->
// GtkLabel, searchField -> GtkSearchEntry, textView -> GtkTextView (scrolled), radioGroup ->
// GtkRadioButtons, table -> GtkTreeView over the arranged objects, customView -> a box that
// holds its content's widget, segmentedControl -> linked buttons with images and tool tips;
// an alert is an AlertDialog. Every change notice updates its widget; every widget's input goes
// to the model's input entry point (the driver's road), and the widget is then set from the
// model again, so the model alone decides what shows.
//
// Main thread only, like GTK. Widgets are owned by the back end (GObjectPtr) until their model
// window is forgotten, or, for a view outside any window, until its model is gone.
namespace platform::ui {
class Alert;
class View;
class Window;
}  // namespace platform::ui

namespace platform::ui::gtk {

// True when the back end in use is this one.
bool inUse();

// The GtkWindow showing `window`, or null when it has not been presented on this back end.
GtkWidget* windowWidget(const Window& window);
// The widget showing `view`. A view outside any window (the toolbar item's control) gets one
// on the first call, for the caller to place. Null when this back end is not in use.
GtkWidget* widgetForView(View& view);
// The same for a view's runtime face (Ui.h); null for a value that is no view's face.
GtkWidget* widgetForView(const Value& face);
// The real button titled `title` of the innermost open alert, or null.
GtkWidget* openAlertButton(const std::string& title);

// Widgets for kinds beyond the built-in ones (the web view): `make` answers a new widget for a
// view of that kind (the maker keeps it current; the back end places it and releases it).
void registerWidgetKind(const std::string& kind, std::function<GtkWidget*(View&)> make);

}  // namespace platform::ui::gtk
