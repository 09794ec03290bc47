#pragma once

#include <functional>

namespace qv::test {

// Layers above the platform (service singletons, runtime classes) register a reset that every
// test runs in its SetUp, so that the test support need not know them.
void addResetHook(std::function<void()> hook);
void runResetHooks();

}  // namespace qv::test
