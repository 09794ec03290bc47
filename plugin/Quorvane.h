#pragma once

#include "platform/runtime/Types.h"

// The bundle's principal class "Quorvane": no fields, no instances, two class methods. Its
// initialiser makes it a mail-client bundle (its superclass becomes "MVMailBundle") and runs the
// load-time set-up, once per process; without "MVMailBundle" the plug-in stays inert. Main
// thread, inside the mail client's first message to the class.
class Quorvane {
  public:
    static void initialize(const platform::runtime::ObjectRef& self);
    // Takes up the stored token pair, registers the bundle, copies the viewer and compose
    // methods into the mail client's classes and exchanges seven of them.
    static void doSwizzlingInitialization(const platform::runtime::ObjectRef& self);

    // Defines the class in the runtime, below "NSObject".
    static void registerClass();
};
