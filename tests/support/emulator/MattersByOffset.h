#pragma once

#include <cstddef>

#include "tests/support/Emulator.h"

namespace qv::test {

// GET matters with an `offset` (and `updated_since`): the answer shape of the service's older
// API generation, {"matters": [...], "next_offset": N or null, "total_records": N}, over
// state()["matters"] with state()["matterPageSize"] records a page. The matter search hands
// such requests here.
Reply mattersByOffset(const RecordedRequest& request, Emulator& emulator);

// Paging that does not end, as a faulty service pages, in both answer shapes of the matters,
// asked for by state()["matterPaging"] (absent: the service's own paging):
//   "repeat":  every page names one next page again and again (the cursor "same", which
//              answers like the first page; the offset of the second page);
//   "endless": every page holds a full page of matters never listed before and names the page
//              after it;
//   "endless-no-maildrop": the same pages, their matters without a mail-drop address;
//   "empty":   every page after the first holds no matter, and every page names as its next
//              the position one past its own.
enum class PagingFault { None, Repeat, Endless, EndlessNoMailDrop, Empty };
// Under Emulator::mutex().
PagingFault pagingFault(Emulator& emulator);
// The matter at `position` of the endless pages of `fault`.
nlohmann::json endlessMatter(std::size_t position, PagingFault fault);

}  // namespace qv::test
