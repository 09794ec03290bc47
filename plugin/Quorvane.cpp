/*
 * Implements the principal class's two class methods and adds them to its class side. On the first
 * message to the class, initialize reparents it under "MVMailBundle" and sends
 * doSwizzlingInitialization. That method checks the stored token, registers the bundle and hooks
 * two mail-client classes. For each of them it copies in a plug-in container class's methods, then
 * exchanges the listed selector pairs through the messages that Runtime adds to the root class.
 */
#include "plugin/Quorvane.h"

#include "platform/runtime/Runtime.h"
#include "plugin/NSObject+Runtime.h"
#include "plugin/VZQComposeViewController.h"
#include "plugin/VZQMessageViewer.h"
#include "service/VZQDataManager.h"

namespace rt = platform::runtime;
using platform::Value;

namespace {

// After the exchange, the mail-client selector runs the plug-in's implementation and the plug-in
// selector runs the mail client's original.
struct Exchange {
    const char* mailClientSelector;
    const char* pluginSelector;
    bool isClassMethod;
};

constexpr Exchange kViewerExchanges[] = {
    {"toolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:",
     "pluginToolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:", false},
    {"toolbarAllowedItemIdentifiers:", "pluginToolbarAllowedItemIdentifiers:", false},
    {"initWithMailboxUids:", "pluginInitWithMailboxUids:", false},
    {"setupToolbar", "pluginSetupToolbar", false},
};

// Only createEditorWithType:settings: is exchanged on the class side; the other pairs are instance
// methods.
constexpr Exchange kComposeExchanges[] = {
    {"appendMessages:", "pluginDEShouldDoPopOutAnimation:", false},
    {"createEditorWithType:settings:", "pluginDECreateEditorWithType:settings:", true},
    {"send:", "pluginDESend:", false},
};

// Copies a container's methods into `target` and applies the exchanges there. A missing target
// gets neither, and no log line.
template <std::size_t N>
void hook(const char* containerName, const rt::ClassRef& target, const Exchange (&exchanges)[N]) {
    // The container's methods are copied first, so that the plug-in selectors exist on the target
    // before the exchanges look them up.
    rt::msgSend(rt::NSClassFromString(containerName), "addAsCategoryToClass:", {target});
    for (const Exchange& e : exchanges)
        rt::msgSend(target, "swizzleMethod:withMethod:isClassMethod:",
                    {e.mailClientSelector, e.pluginSelector, e.isClassMethod});
}

}  // namespace

void Quorvane::initialize(const rt::ObjectRef& self) {
    rt::ClassRef quorvane = rt::NSClassFromString("Quorvane");
    // The initialiser is inherited: the runtime also runs it for a subclass.
    if (!quorvane || self != quorvane)
        return;
    rt::ClassRef mailBundle = rt::NSClassFromString("MVMailBundle");
    if (!mailBundle)
        return;
    // Reparenting must come first: the set-up then sends registerBundle to this class, which
    // defines no such method itself and so relies on the new superclass.
    rt::class_setSuperclass(quorvane, mailBundle);
    rt::msgSend(quorvane, "doSwizzlingInitialization");
}

void Quorvane::doSwizzlingInitialization(const rt::ObjectRef& self) {
    // What the token checks of the viewers rely on is the pair held from now on; the answer is
    // not needed here.
    VZQDataManager::sharedManager().checkStoredToken();
    rt::msgSend(self, "registerBundle");

    hook("VZQMessageViewer", rt::NSClassFromString("MessageViewer"), kViewerExchanges);

    // "DocumentEditor" is tried first; "ComposeViewController" is used only when it is missing.
    rt::ClassRef compose = rt::NSClassFromString("DocumentEditor");
    if (!compose)
        compose = rt::NSClassFromString("ComposeViewController");
    hook("VZQComposeViewController", compose, kComposeExchanges);
}

void Quorvane::registerClass() {
    // Defined under "NSObject" for now; initialize moves it below "MVMailBundle".
    rt::ClassRef cls = rt::defineClass("Quorvane", rt::NSClassFromString("NSObject"));
    rt::ClassRef classSide = rt::object_getClass(cls);
    // Both methods are added to the metaclass, so the runtime treats them as class methods.
    rt::class_addMethod(classSide, "initialize",
                        rt::makeImplementation([](const rt::ObjectRef& self, auto&, auto&) {
                            initialize(self);
                            return Value();
                        }),
                        "v16@0:8");
    rt::class_addMethod(classSide, "doSwizzlingInitialization",
                        rt::makeImplementation([](const rt::ObjectRef& self, auto&, auto&) {
                            doSwizzlingInitialization(self);
                            return Value();
                        }),
                        "v16@0:8");
}
