#include "plugin/VZQMessageViewer.h"

#include "platform/runtime/Runtime.h"
#include "service/VZQApiManager.h"
#include "service/VZQDataManager.h"

namespace rt = platform::runtime;
using platform::Value;

namespace {

// Set at the end of the process's first `initialClioDownloading`, never cleared. False while
// the viewer container is being defined, which is once per process (and again after a test
// resets the runtime).
bool hasDoneInitialClioDownloading = false;

rt::ObjectRef toolbarOf(const rt::ObjectRef& viewer) {
    rt::ObjectRef window = rt::msgSend(viewer, "window").object();
    return rt::msgSend(window, "toolbar").object();
}

bool isPluginItem(const Value& item) {
    rt::ObjectRef object = item.object();
    if (!object || !object->respondsToSelector("itemIdentifier"))
        return false;
    const Value identifier = rt::msgSend(object, "itemIdentifier");
    return identifier.text() && *identifier.text() == vzqToolbarItemIdentifier;
}

// The toolbar's items that are the plug-in's, in toolbar order.
std::vector<rt::ObjectRef> pluginItems(const rt::ObjectRef& toolbar) {
    std::vector<rt::ObjectRef> out;
    const Value items = rt::msgSend(toolbar, "items");
    if (items.list())
        for (const Value& item : *items.list())
            if (isPluginItem(item))
                out.push_back(item.object());
    return out;
}

}  // namespace

Value VZQMessageViewer::pluginInitWithMailboxUids(const rt::ObjectRef& self,
                                                  const Value& mailboxUids) {
    Value viewer = rt::msgSend(self, "pluginInitWithMailboxUids:", {mailboxUids});
    if (rt::ObjectRef object = viewer.object())
        rt::msgSend(object, "initMessageViewer");
    return viewer;
}

Value VZQMessageViewer::pluginToolbarAllowedItemIdentifiers(const rt::ObjectRef& self,
                                                            const Value& toolbar) {
    Value own = rt::msgSend(self, "pluginToolbarAllowedItemIdentifiers:", {toolbar});
    Value::List identifiers = own.list() ? *own.list() : Value::List{};
    identifiers.push_back(vzqToolbarItemIdentifier);
    return identifiers;
}

Value VZQMessageViewer::pluginToolbar(const rt::ObjectRef& self, const Value& toolbar,
                                      const Value& identifier, const Value& willBeInserted) {
    if (identifier.text() && *identifier.text() == vzqToolbarItemIdentifier)
        return {};  // the plug-in's item is built with the toolbar work
    return rt::msgSend(self, "pluginToolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:",
                       {toolbar, identifier, willBeInserted});
}

// The toolbar item's actions, the first set-up's token check and the item's insertion come with
// the toolbar item itself; until then these run and change nothing.
void VZQMessageViewer::morvishToolbarButtonClicked(const rt::ObjectRef&, const Value&) {}

void VZQMessageViewer::mattersDownloadingFinished(const rt::ObjectRef&, const Value&) {}

void VZQMessageViewer::initialClioDownloading(const rt::ObjectRef& self) {
    if (hasDoneInitialClioDownloading)
        return;
    if (VZQDataManager::sharedManager().isTokenValid()) {
        (void)self;
        VZQApiClioManager::sharedInstance().downloadMattersIds();
    }
    // Once per process, also when the token was not valid.
    hasDoneInitialClioDownloading = true;
}

void VZQMessageViewer::pluginSetupToolbar(const rt::ObjectRef& self) {
    rt::msgSend(self, "pluginSetupToolbar");
    rt::msgSend(self, "initialClioDownloading");
    rt::msgSend(self, "tryToAddClioToolbarItem");
}

void VZQMessageViewer::tryToAddClioToolbarItem(const rt::ObjectRef& self) {
    rt::ObjectRef toolbar = toolbarOf(self);
    if (pluginItems(toolbar).empty()) {
        const Value items = rt::msgSend(toolbar, "items");
        const std::int64_t count = items.list() ? std::int64_t(items.list()->size()) : 0;
        // Two places before the end; a toolbar of fewer than two items gets it at the end.
        const std::int64_t index = count >= 2 ? count - 2 : count;
        rt::msgSend(toolbar,
                    "insertItemWithItemIdentifier:atIndex:", {vzqToolbarItemIdentifier, index});
    }
    rt::msgSend(toolbar, "validateVisibleItems");
}

void VZQMessageViewer::registerClass() {
    hasDoneInitialClioDownloading = false;
    rt::ClassRef cls = rt::defineClass("VZQMessageViewer", rt::NSClassFromString("NSObject"));
    auto add = [&](const char* selector, const char* types, rt::Implementation fn) {
        rt::class_addMethod(cls, selector, rt::makeImplementation(std::move(fn)), types);
    };
    add("pluginInitWithMailboxUids:", "@24@0:8@16",
        [](const rt::ObjectRef& self, auto&, const Value::List& args) {
            return pluginInitWithMailboxUids(self, rt::argument(args, 0));
        });
    add("pluginToolbarAllowedItemIdentifiers:", "@24@0:8@16",
        [](const rt::ObjectRef& self, auto&, const Value::List& args) {
            return pluginToolbarAllowedItemIdentifiers(self, rt::argument(args, 0));
        });
    add("pluginToolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:", "@36@0:8@16@24c32",
        [](const rt::ObjectRef& self, auto&, const Value::List& args) {
            return pluginToolbar(self, rt::argument(args, 0), rt::argument(args, 1),
                                 rt::argument(args, 2));
        });
    add("morvishToolbarButtonClicked:", "v24@0:8@16",
        [](const rt::ObjectRef& self, auto&, const Value::List& args) {
            morvishToolbarButtonClicked(self, rt::argument(args, 0));
            return Value();
        });
    add("mattersDownloadingFinished:", "v24@0:8@16",
        [](const rt::ObjectRef& self, auto&, const Value::List& args) {
            mattersDownloadingFinished(self, rt::argument(args, 0));
            return Value();
        });
    add("initialClioDownloading", "v16@0:8", [](const rt::ObjectRef& self, auto&, auto&) {
        initialClioDownloading(self);
        return Value();
    });
    add("pluginSetupToolbar", "v16@0:8", [](const rt::ObjectRef& self, auto&, auto&) {
        pluginSetupToolbar(self);
        return Value();
    });
    add("tryToAddClioToolbarItem", "v16@0:8", [](const rt::ObjectRef& self, auto&, auto&) {
        tryToAddClioToolbarItem(self);
        return Value();
    });
}
