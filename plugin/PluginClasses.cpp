/*
 * Keeps the plug-in bundle in a static that is never freed, and defines the plug-in's classes,
 * with the root-class methods added first.
 */
#include "plugin/PluginClasses.h"

#include "plugin/NSObject+Runtime.h"
#include "plugin/Quorvane.h"
#include "plugin/VZQComposeViewController.h"
#include "plugin/VZQMessageViewer.h"

namespace quorvane {

namespace {

platform::ui::Bundle& bundle() {
    // Allocated once and never deleted, so it stays valid through static destruction.
    static auto* b = new platform::ui::Bundle;
    return *b;
}

}  // namespace

const platform::ui::Bundle& pluginBundle() {
    return bundle();
}

void setPluginBundle(platform::ui::Bundle b) {
    bundle() = std::move(b);
}

void registerPluginClasses() {
    Runtime::addToRootClass();
    Quorvane::registerClass();
    VZQMessageViewer::registerClass();
    VZQComposeViewController::registerClass();
    BackendExt::registerClass();
}

}  // namespace quorvane
