/*
 * Binds the settings layout from the plug-in's bundle to three outlets and the save action, then
 * reads and writes the service region through the shared API manager. The outlets and action are
 * registered by name before window() loads the layout, so the layout can fill them;
 * configuteButtonsAndShow and saveButtonClicked assert that the region buttons were bound.
 */
#include "plugin/VZQSettingsWindowController.h"

#include <utility>

#include "platform/dispatch/Assert.h"
#include "plugin/PluginClasses.h"
#include "service/VZQApiManager.h"

namespace {

// The layout bears the same name as the class.
constexpr const char* kLayoutName = "VZQSettingsWindowController";
// Region values held by the API manager; configuteButtonsAndShow treats any other as an assertion
// failure.
constexpr std::uint64_t kNorthAmerica = 0;
constexpr std::uint64_t kEurope = 1;

}  // namespace

VZQSettingsWindowController::VZQSettingsWindowController()
    : VZQSettingsWindowController(quorvane::pluginBundle()) {}

VZQSettingsWindowController::VZQSettingsWindowController(platform::ui::Bundle bundle)
    : WindowController(kLayoutName, std::move(bundle)) {
    addOutlet("serverLabel", &serverLabel);
    addOutlet("northAmericanServerButton", &northAmericanServerButton);
    addOutlet("europeanServerButton", &europeanServerButton);
    addAction("saveButtonClicked:",
              [this](const platform::Value& sender) { saveButtonClicked(sender); });
    window();  // loaded at once
}

void VZQSettingsWindowController::configuteButtonsAndShow() {
    using platform::ui::State;
    QV_ASSERT(northAmericanServerButton && europeanServerButton,
              "the layout \"VZQSettingsWindowController\" has no region buttons");
    const std::uint64_t server = VZQApiClioManager::sharedInstance().server();
    if (server == kNorthAmerica) {
        northAmericanServerButton->setState(State::On);
        europeanServerButton->setState(State::Off);
    } else if (server == kEurope) {
        northAmericanServerButton->setState(State::Off);
        europeanServerButton->setState(State::On);
    } else {
        platform::assertionFailed("undefined VZQServer");
    }
    showWindow();
}

void VZQSettingsWindowController::saveButtonClicked(const platform::Value&) {
    using platform::ui::State;
    QV_ASSERT(northAmericanServerButton,
              "the layout \"VZQSettingsWindowController\" has no region buttons");
    // The European button is not read: the North American one being off means Europe.
    switch (northAmericanServerButton->state()) {
        case State::Off:
            VZQApiClioManager::sharedInstance().setServer(kEurope);
            break;
        case State::On:
            VZQApiClioManager::sharedInstance().setServer(kNorthAmerica);
            break;
        case State::Mixed:
            platform::assertionFailed("Undefined state");
    }
    close();
}
