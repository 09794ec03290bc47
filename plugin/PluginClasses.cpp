#include "plugin/PluginClasses.h"

#include "plugin/NSObject+Runtime.h"
#include "plugin/Quorvane.h"
#include "plugin/VZQComposeViewController.h"
#include "plugin/VZQMessageViewer.h"

namespace quorvane {

void registerPluginClasses() {
    Runtime::addToRootClass();
    Quorvane::registerClass();
    VZQMessageViewer::registerClass();
    VZQComposeViewController::registerClass();
}

}  // namespace quorvane
