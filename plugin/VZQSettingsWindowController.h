#pragma once

#include <memory>

#include "platform/base/Value.h"
#include "platform/ui/Controls.h"
#include "platform/ui/WindowController.h"

// The settings window: two radio buttons choose the service region, the save button stores it
// in the preferences file and closes the window. An ordinary window; the toolbar makes a new
// controller for every click and never releases it. Main thread only.
class VZQSettingsWindowController : public platform::ui::WindowController {
  public:
    // `init`: the layout "VZQSettingsWindowController" of the plug-in's bundle, loaded at once.
    VZQSettingsWindowController();
    explicit VZQSettingsWindowController(platform::ui::Bundle bundle);

    // Sets the radio buttons from the stored region and shows the window. A region other than
    // 0 and 1 is an assertion failure ("undefined VZQServer"); the window is not shown.
    void configuteButtonsAndShow();
    // Stores region 0 when the North American button is on, 1 when it is off, and closes the
    // window. A button in the mixed state is an assertion failure ("Undefined state"): nothing
    // is stored and the window stays open.
    void saveButtonClicked(const platform::Value& sender);

    // Outlets, filled by the layout; references into the window, which the controller owns.
    std::shared_ptr<platform::ui::TextField> serverLabel;
    std::shared_ptr<platform::ui::ButtonCell> northAmericanServerButton;
    std::shared_ptr<platform::ui::ButtonCell> europeanServerButton;
};
