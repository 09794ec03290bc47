#pragma once

// The plug-in's classes, defined into the object runtime. The bundle's entry runs this as the
// bundle loads (and the runtime again after each test reset); nothing else calls it, so a
// process that links the plug-in library without loading the bundle has none of the classes.
namespace quorvane {

void registerPluginClasses();

}  // namespace quorvane
