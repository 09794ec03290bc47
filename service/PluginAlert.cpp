#include "service/PluginAlert.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/ui/Alert.h"

namespace quorvane {

void showPluginAlert(const std::string& message) {
    auto run = [message] {
        platform::ui::Alert alert;
        alert.messageText = message;
        alert.informativeText = "";
        alert.addButtonWithTitle("OK");
        alert.runModal();
    };
    if (platform::dispatch::isMainThread()) {
        run();
        return;
    }
    // A worker never waits for the user: the alert waits its turn on the main queue.
    platform::dispatch::mainQueue().async(std::move(run));
}

}  // namespace quorvane
