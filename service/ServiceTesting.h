#pragma once

// Test hooks of the service layer.
namespace quorvane::testing {

// Releases every service singleton (data manager, service clients, sign-in window); the next
// use of each makes a fresh one.
void resetServiceForTesting();

}  // namespace quorvane::testing
