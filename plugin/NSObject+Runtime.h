#pragma once

#include <string>

#include "platform/runtime/Types.h"

// The method-copying and method-exchange routines, added to the root class "NSObject" as class
// methods so that every class can perform them on itself: "addAsCategoryToClass:" and
// "swizzleMethod:withMethod:isClassMethod:". The receiver is always a class.
class Runtime {
  public:
    // Copies `source`'s own class methods to `target`'s class side, then its own instance
    // methods to `target`, with their implementations and types. A selector that the target
    // itself has keeps the target's implementation. Nothing without a target.
    static void addAsCategoryToClass(const platform::runtime::ClassRef& source,
                                     const platform::runtime::ClassRef& target);
    // Logs the pair and exchanges the implementations of the two methods found on `cls`
    // (inherited ones count; on a superclass's method the swap acts there). Nothing is
    // exchanged when either is missing.
    static void swizzleMethod(const platform::runtime::ClassRef& cls, const std::string& original,
                              const std::string& replacement, bool isClassMethod);
    // Sets `cls`'s implementation for an instance selector it has or inherits, with that
    // method's type; stores the implementation replaced (the inherited one when `cls` only
    // inherited it) in `storeOriginalImplementationTo` when given. False, and nothing changed,
    // when there is no such method.
    static bool swizzleSelector(const platform::runtime::ClassRef& cls, const std::string& selector,
                                const platform::runtime::IMP& implementation,
                                platform::runtime::IMP* storeOriginalImplementationTo);

    // Adds the two messages above to the root class's class side.
    static void addToRootClass();
};
