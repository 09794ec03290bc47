/*
 * Defines the viewer class. `initWithMailboxUids:` stores the uids and a new window whose toolbar
 * has the viewer as its delegate. `setupToolbar` then fills that toolbar from the saved
 * configuration by asking the delegate method for each item, and that method builds items only for
 * the client's own identifiers. The configuration is captured by value when the class is defined.
 */
#include "host/MessageViewer.h"

#include <algorithm>

#include "host/ClassBuilder.h"
#include "host/Toolbar.h"

namespace host {

namespace rt = platform::runtime;
using platform::Value;

namespace {

// True only for a text value found in `ownIdentifiers()`; a value that is not text counts as
// foreign.
bool isOwnIdentifier(const Value& v) {
    const auto& own = MessageViewer::ownIdentifiers();
    return v.text() && std::find(own.begin(), own.end(), *v.text()) != own.end();
}

}  // namespace

const std::vector<std::string>& MessageViewer::ownIdentifiers() {
    // The two standard space identifiers are listed here as well, so the item method builds items
    // for them like any other own identifier.
    static const std::vector<std::string> ids = {"CheckMail",
                                                 "NewMessage",
                                                 "DeleteJunkSegmented",
                                                 "ReplySegmented",
                                                 "FlagSegmented",
                                                 "MoveToMailbox",
                                                 "NSToolbarFlexibleSpaceItem",
                                                 "NSToolbarSpaceItem",
                                                 "Search",
                                                 "ArchiveSegmented",
                                                 "GetInfo"};
    return ids;
}

const std::vector<std::string>& MessageViewer::defaultConfiguration() {
    static const std::vector<std::string> ids = {"CheckMail", "DeleteJunkSegmented",
                                                 "ReplySegmented", "NSToolbarFlexibleSpaceItem",
                                                 "Search"};
    return ids;
}

rt::ClassRef MessageViewer::define(const std::shared_ptr<Journal>& journal,
                                   std::vector<std::string> savedConfiguration) {
    return ClassBuilder("MessageViewer", "NSObject", journal)
        .recorded("initWithMailboxUids:", "@24@0:8@16",
                  [](const rt::ObjectRef& self, auto&, const Value::List& args) {
                      self->store("_mailboxUids", argument(args, 0));
                      self->store("_window", Toolbar::makeWindow(self));
                      return Value(self);
                  })
        .recorded("initMessageViewer", "v16@0:8", [](auto&, auto&, auto&) { return Value(); })
        .recorded("setupToolbar", "v16@0:8",
                  [savedConfiguration](const rt::ObjectRef& self, auto&, auto&) {
                      rt::ObjectRef toolbar = MessageViewer::toolbar(self);
                      // The `_toolbarLoaded` flag makes every later `setupToolbar` do nothing, so
                      // items inserted since the load stay. Without a window or toolbar nothing is
                      // marked, and a later call can still load.
                      if (toolbar && !self->hasStoredValue("_toolbarLoaded")) {
                          self->store("_toolbarLoaded", true);
                          // Each identifier is asked for by sending
                          // `toolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:` to this
                          // viewer, so each request is also journalled.
                          Toolbar::loadConfiguration(toolbar, savedConfiguration);
                      }
                      return Value();
                  })
        .recorded("toolbarAllowedItemIdentifiers:", "@24@0:8@16",
                  [](auto&, auto&, auto&) {
                      Value::List ids;
                      for (const auto& id : MessageViewer::ownIdentifiers())
                          ids.push_back(id);
                      return Value(std::move(ids));
                  })
        .recorded("toolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:", "@36@0:8@16@24c32",
                  [](auto&, auto&, const Value::List& args) {
                      // A foreign identifier answers nil, and the toolbar then skips it, both when
                      // loading and when inserting.
                      if (!isOwnIdentifier(argument(args, 1)))
                          return Value();
                      return Value(Toolbar::makeItem(*argument(args, 1).text()));
                  })
        .getter("window", "_window")
        .getter("selectedMessages", "_selectedMessages")
        .cls();
}

rt::ObjectRef MessageViewer::toolbar(const rt::ObjectRef& viewer) {
    // A null viewer, or a viewer without a window, gives null without sending `toolbar`.
    rt::ObjectRef window = viewer ? rt::msgSend(viewer, "window").object() : nullptr;
    return window ? rt::msgSend(window, "toolbar").object() : nullptr;
}

void MessageViewer::setSelectedMessages(const rt::ObjectRef& viewer, Value messages) {
    viewer->store("_selectedMessages", std::move(messages));
}

}  // namespace host
