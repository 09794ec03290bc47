/*
 * Holds the one shared_mutex behind all the runtime's tables and guards each Method's
 * implementation with it.
 */
#include "platform/runtime/Method.h"

#include <mutex>

#include "platform/runtime/TableLock.h"

namespace platform::runtime {

namespace detail {
// Made on first use. It is not recursive, so Class's *Locked helpers are the ones to call while it
// is already held.
std::shared_mutex& tableLock() {
    static std::shared_mutex lock;
    return lock;
}
}  // namespace detail

Method::Method(std::string name, IMP implementation, std::string typeEncoding)
    : name_(std::move(name)),
      typeEncoding_(std::move(typeEncoding)),
      implementation_(std::move(implementation)) {}

IMP Method::implementation() const {
    std::shared_lock lock(detail::tableLock());
    return implementation_;
}

IMP Method::setImplementation(IMP implementation) {
    std::unique_lock lock(detail::tableLock());
    std::swap(implementation_, implementation);
    return implementation;
}

void Method::exchange(Method& a, Method& b) {
    if (&a == &b)
        return;
    // One exclusive lock for both writes, so no reader sees one entry swapped and the other not.
    std::unique_lock lock(detail::tableLock());
    std::swap(a.implementation_, b.implementation_);
}

}  // namespace platform::runtime
