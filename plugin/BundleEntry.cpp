// The bundle's own code: the plug-in's classes join the runtime as the library loads, before the
// mail client looks for the principal class. Everything else lives in the plug-in library
// (qv_plugin) that this module wraps, so tests link the same classes and shared instances.

#include "platform/runtime/Runtime.h"
#include "plugin/PluginClasses.h"

namespace {

[[maybe_unused]] const bool kRegistered =
    (platform::runtime::addImage("Quorvane", quorvane::registerPluginClasses), true);

}  // namespace
