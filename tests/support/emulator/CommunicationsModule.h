#pragma once

#include <cstdint>

#include "tests/support/Emulator.h"

// The service's communications as the emulator keeps them: state()["communications"], every
// record accepted by POST /api/v4/communications (its "data" object, with the "id" given).
// Like the service, it refuses a record without "received_at" (ISO 8601), with an unknown
// matter or naming a correspondent that is no contact or user, answering its error envelope.
namespace qv::test::communications {

// Makes `matterID` a matter that records may name (state()["matters"]).
void addMatter(Emulator& emulator, std::int64_t matterID);
// The accepted records, in the order they came.
nlohmann::json all(Emulator& emulator);

}  // namespace qv::test::communications
