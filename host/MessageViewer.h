#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/Journal.h"
#include "platform/runtime/Types.h"

namespace host {

// The mail client's viewer class "MessageViewer". Its own members, each written to the journal:
// `initWithMailboxUids:` (makes the window and its toolbar, the viewer the toolbar's delegate),
// `initMessageViewer`, `setupToolbar` (fills the toolbar from the saved configuration once),
// `toolbarAllowedItemIdentifiers:` (the client's own identifiers) and
// `toolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:` (a new item for an own
// identifier, else nil). Not journalled: `window`, `selectedMessages`.
class MessageViewer {
  public:
    // The mail client's own toolbar identifiers, and the saved configuration of five items.
    static const std::vector<std::string>& ownIdentifiers();
    static const std::vector<std::string>& defaultConfiguration();

    static platform::runtime::ClassRef define(const std::shared_ptr<Journal>& journal,
                                              std::vector<std::string> savedConfiguration);

    static platform::runtime::ObjectRef toolbar(const platform::runtime::ObjectRef& viewer);
    // What `selectedMessages` answers: a list of message objects, or nil.
    static void setSelectedMessages(const platform::runtime::ObjectRef& viewer,
                                    platform::Value messages);
};

}  // namespace host
