#pragma once

#include "tests/support/Emulator.h"

namespace qv::test {

// GET matters with an `offset` (and `updated_since`): the answer shape of the service's older
// API generation, {"matters": [...], "next_offset": N or null, "total_records": N}, over
// state()["matters"] with state()["matterPageSize"] records a page. The matter search hands
// such requests here.
Reply mattersByOffset(const RecordedRequest& request, Emulator& emulator);

}  // namespace qv::test
