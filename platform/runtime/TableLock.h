#pragma once

#include <shared_mutex>

// Internal to the runtime: one lock over every class's method table, superclass link and
// method implementation, as the platform's runtime has. Lookups share it, changes own it.
// Never held while an implementation runs.
namespace platform::runtime::detail {

std::shared_mutex& tableLock();

}  // namespace platform::runtime::detail
