#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/Journal.h"
#include "platform/runtime/Types.h"

namespace host {

// The viewer window and its toolbar: "NSWindow" (`toolbar`), "NSToolbar" (`items`, `delegate`,
// `insertItemWithItemIdentifier:atIndex:`, `validateVisibleItems`) and "NSToolbarItem"
// (`initWithItemIdentifier:`, `itemIdentifier`, `view`, `label`, `paletteLabel`, `minSize`,
// `maxSize` and their setters; a size is a table of "width" and "height" in points).
//
// Inserting asks the delegate for its allowed identifiers and then for the item
// (`toolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:` with YES); an identifier that is
// not allowed, or no item, inserts nothing. The index is kept within the toolbar. Insertions and
// validations are written to the journal.
class Toolbar {
  public:
    static void define(const std::shared_ptr<Journal>& journal);

    // A window holding a new toolbar whose delegate (held weakly) is `delegate`.
    static platform::runtime::ObjectRef makeWindow(const platform::runtime::ObjectRef& delegate);
    static platform::runtime::ObjectRef makeItem(const std::string& identifier);

    // Fills an empty toolbar from a saved configuration, asking the delegate for each item.
    static void loadConfiguration(const platform::runtime::ObjectRef& toolbar,
                                  const std::vector<std::string>& identifiers);

    static std::vector<platform::runtime::ObjectRef> items(
        const platform::runtime::ObjectRef& toolbar);
    static std::vector<std::string> itemIdentifiers(const platform::runtime::ObjectRef& toolbar);
};

}  // namespace host
