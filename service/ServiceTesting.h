#pragma once

// Test hooks of the service layer.
namespace quorvane::testing {

// The next use of every service singleton (data manager, service clients) makes a fresh one.
void resetServiceForTesting();

}  // namespace quorvane::testing
