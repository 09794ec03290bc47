// The bundle's own code: the plug-in's classes join the runtime as the library loads, before the
// mail client looks for the principal class. Everything else lives in the plug-in library
// (qv_plugin) that this module wraps, so tests link the same classes and shared instances.

#include "platform/runtime/Runtime.h"
#include "platform/ui/Bundle.h"
#include "plugin/PluginClasses.h"

namespace {

bool load() {
    // The bundle is the folder around this very module.
    static const char marker = 0;
    if (auto bundle = platform::ui::Bundle::containing(&marker))
        quorvane::setPluginBundle(*bundle);
    platform::runtime::addImage("Quorvane", quorvane::registerPluginClasses);
    return true;
}

[[maybe_unused]] const bool kLoaded = load();

}  // namespace
