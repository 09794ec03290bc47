/*
 * Models windows, toolbars and toolbar items as objects that answer stored values. A toolbar
 * stores its delegate through `storeWeak`, next to a list of items. Loading a configuration and
 * inserting an item both ask the delegate for each item by message, so the delegate's answers
 * decide what the toolbar holds. The reading helpers turn the stored list back into objects and
 * identifiers.
 */
#include "host/Toolbar.h"

#include <algorithm>

#include "host/ClassBuilder.h"

namespace host {

namespace rt = platform::runtime;
using platform::Value;

namespace {

const char* const kItemForIdentifier = "toolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:";

Value::List storedList(const rt::ObjectRef& object, const std::string& key) {
    // A missing or non-list value reads as an empty list.
    Value v = object->storedValue(key);
    return v.list() ? *v.list() : Value::List{};
}

// What the delegate offers for `identifier`: an item, or null when it offers none.
rt::ObjectRef itemFromDelegate(const rt::ObjectRef& toolbar, const std::string& identifier) {
    rt::ObjectRef delegate = toolbar->storedValue("_delegate").object();
    if (!delegate)
        return nullptr;
    // No stored delegate gives null without sending anything; the last argument fills the
    // `willBeInsertedIntoToolbar:` flag.
    return rt::msgSend(delegate, kItemForIdentifier, {toolbar, identifier, true}).object();
}

bool delegateAllows(const rt::ObjectRef& toolbar, const std::string& identifier) {
    rt::ObjectRef delegate = toolbar->storedValue("_delegate").object();
    if (!delegate)
        return false;
    // Allowed only when the identifier appears as text in the delegate's answer; an answer that is
    // not a list allows nothing.
    Value allowed = rt::msgSend(delegate, "toolbarAllowedItemIdentifiers:", {toolbar});
    if (!allowed.list())
        return false;
    return std::any_of(allowed.list()->begin(), allowed.list()->end(),
                       [&](const Value& v) { return v.text() && *v.text() == identifier; });
}

}  // namespace

void Toolbar::define(const std::shared_ptr<Journal>& journal) {
    ClassBuilder("NSWindow", "NSObject", journal).getter("toolbar", "_toolbar");

    ClassBuilder("NSToolbarItem", "NSObject", journal)
        .method("initWithItemIdentifier:", "@24@0:8@16",
                [](const rt::ObjectRef& self, auto&, const Value::List& args) {
                    self->store("_itemIdentifier", argument(args, 0));
                    return Value(self);
                })
        .getter("itemIdentifier", "_itemIdentifier")
        .getter("view", "_view")
        .setter("setView:", "_view")
        .getter("label", "_label")
        .setter("setLabel:", "_label")
        .getter("paletteLabel", "_paletteLabel")
        .setter("setPaletteLabel:", "_paletteLabel")
        .getter("minSize", "_minSize")
        .setter("setMinSize:", "_minSize")
        .getter("maxSize", "_maxSize")
        .setter("setMaxSize:", "_maxSize");

    ClassBuilder("NSToolbar", "NSObject", journal)
        .method("items", "@16@0:8",
                [](const rt::ObjectRef& self, auto&, auto&) {
                    return Value(storedList(self, "_items"));
                })
        .getter("delegate", "_delegate")
        .recorded("insertItemWithItemIdentifier:atIndex:", "v32@0:8@16q24",
                  [](const rt::ObjectRef& self, auto&, const Value::List& args) {
                      const std::string* identifier = argument(args, 0).text();
                      // The index starts at 0, so an item is placed first unless `integerValue`
                      // sets another index.
                      std::int64_t index = 0;
                      argument(args, 1).integerValue(index);
                      // The allowed check comes first, so a disallowed identifier never reaches
                      // the delegate's item method or its journal entry.
                      if (!identifier || !delegateAllows(self, *identifier))
                          return Value();
                      rt::ObjectRef item = itemFromDelegate(self, *identifier);
                      if (!item)
                          return Value();
                      Value::List items = storedList(self, "_items");
                      // With 3 items held, index 7 becomes 3 (the item is appended) and index -2
                      // becomes 0.
                      index = std::clamp<std::int64_t>(index, 0, std::int64_t(items.size()));
                      // The list is copied, changed and stored back as a whole.
                      items.insert(items.begin() + index, item);
                      self->store("_items", std::move(items));
                      return Value();
                  })
        .recorded("validateVisibleItems", "v16@0:8", [](auto&, auto&, auto&) { return Value(); });
}

rt::ObjectRef Toolbar::makeWindow(const rt::ObjectRef& delegate) {
    rt::ObjectRef toolbar = rt::createInstance(rt::NSClassFromString("NSToolbar"));
    // Stored through `storeWeak`, while the viewer stores the window that stores this toolbar. A
    // strong reference here would close that loop.
    toolbar->storeWeak("_delegate", delegate);
    toolbar->store("_items", Value::List{});
    rt::ObjectRef window = rt::createInstance(rt::NSClassFromString("NSWindow"));
    window->store("_toolbar", toolbar);
    return window;
}

rt::ObjectRef Toolbar::makeItem(const std::string& identifier) {
    rt::ObjectRef item = rt::createInstance(rt::NSClassFromString("NSToolbarItem"));
    // Answers whatever `initWithItemIdentifier:` returns when sent through the runtime.
    return rt::msgSend(item, "initWithItemIdentifier:", {identifier}).object();
}

void Toolbar::loadConfiguration(const rt::ObjectRef& toolbar,
                                const std::vector<std::string>& identifiers) {
    Value::List items;
    // Identifiers that the delegate answers null for are dropped. For example, five identifiers
    // with one foreign give four items, and that list replaces whatever the toolbar held before.
    for (const auto& identifier : identifiers)
        if (rt::ObjectRef item = itemFromDelegate(toolbar, identifier))
            items.push_back(item);
    toolbar->store("_items", std::move(items));
}

std::vector<rt::ObjectRef> Toolbar::items(const rt::ObjectRef& toolbar) {
    std::vector<rt::ObjectRef> out;
    for (const Value& v : storedList(toolbar, "_items"))
        if (v.object())
            out.push_back(v.object());
    return out;
}

std::vector<std::string> Toolbar::itemIdentifiers(const rt::ObjectRef& toolbar) {
    std::vector<std::string> out;
    for (const auto& item : items(toolbar)) {
        Value identifier = rt::msgSend(item, "itemIdentifier");
        // An identifier that is not text gives an empty string, so the result stays one-to-one
        // with `items()`.
        out.push_back(identifier.text() ? *identifier.text() : std::string());
    }
    return out;
}

}  // namespace host
