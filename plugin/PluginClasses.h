#pragma once

// The plug-in's classes, defined into the object runtime. The bundle's entry runs this as the
// bundle loads (and the runtime again after each test reset); nothing else calls it, so a
// process that links the plug-in library without loading the bundle has none of the classes.
#include "platform/ui/Bundle.h"

namespace quorvane {

void registerPluginClasses();

// The plug-in's own bundle (its layouts and images), as the bundle's entry found it on load;
// an empty bundle until then.
const platform::ui::Bundle& pluginBundle();
void setPluginBundle(platform::ui::Bundle bundle);

}  // namespace quorvane
