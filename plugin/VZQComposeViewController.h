#pragma once

#include "platform/runtime/Types.h"

// The compose window's method container: never instantiated, no fields. Its methods are
// copied into the mail client's compose class ("DocumentEditor", else
// "ComposeViewController") and run with a compose window (for the class method, the compose
// class) as receiver; the `plugin...` ones are exchanged with the class's own and reach them by
// sending their own selector. Main thread.
class VZQComposeViewController {
  public:
    // Class method: hands both arguments to the class's own `createEditorWithType:settings:`.
    static platform::Value pluginDECreateEditorWithType(const platform::runtime::ObjectRef& self,
                                                        const platform::Value& type,
                                                        const platform::Value& settings);
    // Hands its argument to the window's own `appendMessages:`.
    static platform::Value pluginDEShouldDoPopOutAnimation(const platform::runtime::ObjectRef& self,
                                                           const platform::Value& messages);
    // The send action. Unless a To address is a matter's mail-drop address, offers the matter
    // picker and, for a confirmed choice, queues the filing of the composed message into the
    // first matter on the high-priority global queue. Ends with the window's own send, which
    // runs exactly once in every case, after the picker has closed.
    static void pluginDESend(const platform::runtime::ObjectRef& self,
                             const platform::Value& sender);
    // Sends `initExt` to the receiver: reaches an exchanged `initExt` only; nothing installs it.
    static platform::Value initExt(const platform::runtime::ObjectRef& self);

    // Defines the container in the runtime, below "NSObject", every method under its selector.
    static void registerClass();
};

// Carried in the bundle but installed nowhere: no class receives its method and nothing calls it.
class BackendExt {
  public:
    // Sends `initExt` to the receiver and answers what that gives; the argument is not used.
    static platform::Value initCreatingDocumentEditorExt(const platform::runtime::ObjectRef& self,
                                                         const platform::Value& creating);

    static void registerClass();
};
