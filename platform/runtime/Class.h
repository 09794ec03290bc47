#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime/Method.h"
#include "platform/runtime/Object.h"

namespace platform::runtime {

// A class of the object runtime, itself an object whose class is its class side (the
// metaclass). The class side holds the class methods; its superclass is the superclass's
// class side, and for a root class the root class itself, as on the platform. Each class has
// its own method table (selector text -> Method, in the order added); lookups walk the
// superclass chain. Made and registered through defineClass() (Runtime.h); lives as long as
// anything holds it. Thread-safe.
class Class final : public Object {
    struct PassKey {};

  public:
    // An unregistered class and its class side. Use defineClass() instead.
    static ClassRef makePair(std::string name, ClassRef superclass);
    Class(PassKey, std::string name, ClassRef superclass, ClassRef classSide, bool isMetaClass);

    Class* asClass() override { return this; }

    const std::string& name() const { return name_; }
    bool isMetaClass() const { return isMetaClass_; }
    // For a class: its superclass or null for a root. For a class side: see above.
    ClassRef superclass() const;
    // Answers the superclass it replaced. Only for a class; its class side follows.
    ClassRef setSuperclass(ClassRef superclass);
    // For a class side, the class it belongs to.
    ClassRef instanceSide() const;
    // This class or one of its ancestors is `other`.
    bool isSubclassOf(const Class& other) const;

    // Own methods only, in the order they were added.
    std::vector<MethodRef> methods() const;
    MethodRef ownMethod(const std::string& selector) const;
    // Own or inherited; null when none.
    MethodRef lookup(const std::string& selector) const;
    IMP lookupImplementation(const std::string& selector) const;
    // Adds unless this class itself has the selector; an inherited one is overridden.
    bool addMethod(const std::string& selector, IMP implementation, std::string typeEncoding);
    // Sets this class's own implementation (adding an override when it has none); answers the
    // own implementation it replaced, null when there was none.
    IMP replaceMethod(const std::string& selector, IMP implementation, std::string typeEncoding);

    // Runs "initialize" once, the superclass's first, before the class's first message. The
    // thread that runs it may message the class meanwhile; other threads wait.
    void ensureInitialized();
    bool isInitialized() const { return initialized_.load(std::memory_order_acquire); }

  private:
    MethodRef ownMethodLocked(const std::string& selector) const;
    MethodRef lookupLocked(const std::string& selector) const;
    ClassRef superclassLocked() const;

    const std::string name_;
    const bool isMetaClass_;
    ClassRef superclass_;                // classes only; under the table lock
    std::weak_ptr<Class> instanceSide_;  // class sides only
    std::vector<MethodRef> methods_;     // under the table lock

    std::recursive_mutex initializeMutex_;
    bool initializeStarted_ = false;  // under initializeMutex_
    std::atomic<bool> initialized_{false};
};

}  // namespace platform::runtime
