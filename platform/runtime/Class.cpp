/*
 * Implements runtime classes as pairs of a class and its class side. Superclass links, method
 * tables and implementations are read under one shared table lock and written under it
 * exclusively. A class side stores no superclass: superclassLocked derives it from its class, so
 * changing a class's superclass moves its class side too. Lookups walk that chain a bounded number
 * of steps, and ensureInitialized runs "initialize" once per class, superclasses first.
 */
#include "platform/runtime/Class.h"

#include <cassert>
#include <mutex>
#include <shared_mutex>

#include "platform/base/ScopeExit.h"
#include "platform/runtime/Runtime.h"
#include "platform/runtime/TableLock.h"

namespace platform::runtime {

namespace {
// A chain that loops back (a mistaken superclass change) must not hang a send.
constexpr int kMaxDepth = 256;
}  // namespace

// The class side is made first so the class can hold it as its isa. The class side keeps only a
// weak link back, so holding a class keeps both alive, while holding only the class side does not.
ClassRef Class::makePair(std::string name, ClassRef superclass) {
    auto classSide = std::make_shared<Class>(PassKey{}, name, nullptr, nullptr, true);
    auto cls = std::make_shared<Class>(PassKey{}, std::move(name), std::move(superclass), classSide,
                                       false);
    classSide->instanceSide_ = cls;
    return cls;
}

Class::Class(PassKey, std::string name, ClassRef superclass, ClassRef classSide, bool isMetaClass)
    : Object(std::move(classSide)),
      name_(std::move(name)),
      isMetaClass_(isMetaClass),
      superclass_(std::move(superclass)) {}

// For Sub under NSObject, Sub's class side answers NSObject's class side, and NSObject's class
// side answers NSObject itself, so class messages reach the root's instance methods. A class side
// whose class is gone answers null.
ClassRef Class::superclassLocked() const {
    if (!isMetaClass_)
        return superclass_;
    ClassRef instance = instanceSide_.lock();
    if (!instance)
        return nullptr;
    // A class side inherits from the superclass's class side; a root's from the root itself.
    return instance->superclass_ ? instance->superclass_->getClass() : instance;
}

ClassRef Class::superclass() const {
    std::shared_lock lock(detail::tableLock());
    return superclassLocked();
}

ClassRef Class::setSuperclass(ClassRef superclass) {
    assert(!isMetaClass_ && "a class side follows its class");
    std::unique_lock lock(detail::tableLock());
    std::swap(superclass_, superclass);
    return superclass;
}

ClassRef Class::instanceSide() const {
    return instanceSide_.lock();
}

bool Class::isSubclassOf(const Class& other) const {
    std::shared_lock lock(detail::tableLock());
    const Class* c = this;
    // Keeps the current link alive for the next step, since c is only a raw pointer into it.
    ClassRef hold;
    for (int depth = 0; c && depth < kMaxDepth; ++depth) {
        if (c == &other)
            return true;
        hold = c->superclassLocked();
        c = hold.get();
    }
    return false;
}

std::vector<MethodRef> Class::methods() const {
    std::shared_lock lock(detail::tableLock());
    return methods_;
}

MethodRef Class::ownMethodLocked(const std::string& selector) const {
    for (const auto& m : methods_)
        if (m->name() == selector)
            return m;
    return nullptr;
}

MethodRef Class::ownMethod(const std::string& selector) const {
    std::shared_lock lock(detail::tableLock());
    return ownMethodLocked(selector);
}

// The first class up the chain with its own entry for the selector answers, so an override hides
// the inherited method.
MethodRef Class::lookupLocked(const std::string& selector) const {
    const Class* c = this;
    ClassRef hold;
    for (int depth = 0; c && depth < kMaxDepth; ++depth) {
        if (auto m = c->ownMethodLocked(selector))
            return m;
        hold = c->superclassLocked();
        c = hold.get();
    }
    return nullptr;
}

MethodRef Class::lookup(const std::string& selector) const {
    std::shared_lock lock(detail::tableLock());
    return lookupLocked(selector);
}

IMP Class::lookupImplementation(const std::string& selector) const {
    std::shared_lock lock(detail::tableLock());
    auto m = lookupLocked(selector);
    return m ? m->implementation_ : nullptr;
}

bool Class::addMethod(const std::string& selector, IMP implementation, std::string typeEncoding) {
    std::unique_lock lock(detail::tableLock());
    if (ownMethodLocked(selector))
        return false;
    methods_.push_back(
        std::make_shared<Method>(selector, std::move(implementation), std::move(typeEncoding)));
    return true;
}

IMP Class::replaceMethod(const std::string& selector, IMP implementation,
                         std::string typeEncoding) {
    std::unique_lock lock(detail::tableLock());
    if (auto own = ownMethodLocked(selector)) {
        // The entry and its type text stay; only the implementation changes. The given
        // typeEncoding is used only when a new entry is added.
        std::swap(own->implementation_, implementation);
        return implementation;
    }
    methods_.push_back(
        std::make_shared<Method>(selector, std::move(implementation), std::move(typeEncoding)));
    return nullptr;
}

void Class::ensureInitialized() {
    if (isMetaClass_ || isInitialized())
        return;
    // The superclass is initialised before this class's mutex is taken, so its "initialize" runs
    // without any subclass's lock held.
    if (ClassRef super = superclass())
        super->ensureInitialized();
    // Recursive, so a thread inside "initialize" that messages this class again reaches the check
    // below and returns. Other threads block here until the initialiser ends.
    std::lock_guard lock(initializeMutex_);
    if (initializeStarted_)
        return;  // done meanwhile, or this thread is inside the initialiser
    initializeStarted_ = true;
    // Declared after the lock, so initialized_ is set before the mutex is released, even when
    // "initialize" throws.
    ScopeExit markDone([this] { initialized_.store(true, std::memory_order_release); });
    auto self = std::static_pointer_cast<Class>(shared_from_this());
    if (self->respondsToSelector("initialize"))
        msgSend(self, "initialize");
}

}  // namespace platform::runtime
