#pragma once

#include <string>

namespace quorvane {

// The one form in which the filing speaks to the user: a modal alert with `message`, one
// button "OK" and an empty informative text. Callable from any thread: a worker hands it to
// the main queue and goes on at once; on the main thread it runs application-modally until
// the user presses "OK".
void showPluginAlert(const std::string& message);

}  // namespace quorvane
