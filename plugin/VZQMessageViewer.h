#pragma once

#include "platform/runtime/Types.h"

// The identifier of the plug-in's toolbar item.
inline constexpr const char* vzqToolbarItemIdentifier = "VZQToolbarItem";

// The viewer's method container: never instantiated, no fields. Its methods are copied into the
// mail client's "MessageViewer" and run with a viewer as receiver; the `plugin...` ones are
// exchanged with the viewer's own and reach them by sending their own selector. Main thread.
class VZQMessageViewer {
  public:
    // The viewer's own initialiser, then `initMessageViewer` to the viewer it gave.
    static platform::Value pluginInitWithMailboxUids(const platform::runtime::ObjectRef& self,
                                                     const platform::Value& mailboxUids);
    // The viewer's own list with the plug-in's item added at the end.
    static platform::Value pluginToolbarAllowedItemIdentifiers(
        const platform::runtime::ObjectRef& self, const platform::Value& toolbar);
    // Any identifier but the plug-in's goes to the viewer's own implementation.
    static platform::Value pluginToolbar(const platform::runtime::ObjectRef& self,
                                         const platform::Value& toolbar,
                                         const platform::Value& identifier,
                                         const platform::Value& willBeInserted);
    static void morvishToolbarButtonClicked(const platform::runtime::ObjectRef& self,
                                            const platform::Value& sender);
    static void mattersDownloadingFinished(const platform::runtime::ObjectRef& self,
                                           const platform::Value& finished);
    static void initialClioDownloading(const platform::runtime::ObjectRef& self);
    // The viewer's own set-up, then `initialClioDownloading`, then `tryToAddClioToolbarItem`.
    static void pluginSetupToolbar(const platform::runtime::ObjectRef& self);
    static void tryToAddClioToolbarItem(const platform::runtime::ObjectRef& self);

    // Defines the container in the runtime, below "NSObject", every method under its selector.
    static void registerClass();
};
