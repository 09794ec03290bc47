#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/ChangeNotices.h"

// The seam between the interface's models and what shows them. Main thread only.
//
// The layer tells the back end when a window or alert is to be shown (present), when a shown
// property changes (update), when a window is ordered out (hide), closed (close) or destroyed
// (forget). A back end reads everything else from the models. User input comes back through
// the models' input entry points (below), the same ones the test driver's events call, so a
// widget's click and a test's click take one road.
//
// Back ends: "headless" (draws nothing; the default, and what tests use) and "gtk" (GTK 3
// widgets, in a target of its own that registers itself when linked). The setting
// "ui.backend" chooses one at the first use of the layer; an unknown name, or a back end that
// cannot start (GTK without a display), is logged and the headless one serves.
//
// Models, their shown properties and the names of their change notices. Each model's
// `describe` gives the same properties by the same names (what the driver reads).
//
//   Window ("window"):      title, contentSize, resizable, closable, visible, modal, views
//                           (in layout order).
//   every View:             frame, hidden; "kind" and "identifier" never change.
//   every Control:          enabled, action (target and tag are not shown).
//   Button ("button"):      title, keyEquivalent.
//   CheckBox ("checkBox"):  title, state (0 off, 1 on, -1 mixed).
//   TextField ("textField", "label", "searchField"): stringValue, editable, placeholder.
//   TextView ("textView"):  string, scrollToEnd (a notice only: scroll to the end now).
//   RadioGroup ("radioGroup"): cells; each ButtonCell ("radioCell"): title, state, enabled.
//   TableView ("table"):    columns, rows (the source's content), selection.
//   CustomView ("customView"): content (a view of any kind, rendered by its own kind).
//   SegmentedControl ("segmentedControl"): segments (count, width, label, image, toolTip,
//                            enabled per segment), trackingMode, segmentStyle, selectedSegment.
//   Alert: messageText, informativeText, buttons; shown from present to close.
//
// Input entry points (main thread; the driver posts events that call them):
//   Button::userClick, CheckBox::userToggle, TextField::userType (SearchField too),
//   TextView::userType, RadioGroup::userPick, TableView::userSelect,
//   SegmentedControl::userClick, Window::userClickCloseButton, Window::userPressEscape,
//   Window::userPressReturn, Alert::userPress.
namespace platform::ui {

class Alert;
class View;
class Window;

class Backend {
  public:
    virtual ~Backend() = default;
    virtual std::string name() const = 0;

    virtual void present(Window& window) = 0;  // show it (again), ordered front
    virtual void update(Window& window, Property property) = 0;
    // A view changed; `view.window()` is null for a view shown outside a layout window (the
    // toolbar item's control).
    virtual void update(View& view, Property property) = 0;
    virtual void hide(Window& window) = 0;    // ordered out
    virtual void close(Window& window) = 0;   // closed (it may be presented again)
    virtual void forget(Window& window) = 0;  // the model is going away

    virtual void present(Alert& alert) = 0;  // runs modally until a button is pressed
    virtual void close(Alert& alert) = 0;
};

// The back end in use, chosen at the first call (setting "ui.backend").
Backend& backend();
std::string backendName();

// Registration: a factory by name. "headless" is always there; the GTK target adds "gtk".
// Any thread, usually from a static initialiser of the back end's library. A factory answers
// none, with the reason in `*why`, when its back end cannot start here.
using BackendFactory = std::function<std::unique_ptr<Backend>(std::string* why)>;
void registerBackend(const std::string& name, BackendFactory factory);
std::vector<std::string> registeredBackends();
// Switches to a registered back end now (windows already shown stay with the old one's
// widgets). False, and logged, for an unknown name or a back end that cannot start. Tests and
// start-up only.
bool useBackend(const std::string& name);

}  // namespace platform::ui
