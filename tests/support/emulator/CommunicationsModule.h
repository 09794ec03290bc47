#pragma once

#include <cstdint>

#include "tests/support/Emulator.h"

// The service's communications as the emulator keeps them: state()["communications"], every
// record accepted by POST /api/v4/communications (its "data" object, with the "id" given).
// Like the service, it refuses a record without "received_at" (ISO 8601), with an unknown
// matter or naming a correspondent that is no contact or user, answering its error envelope.
// GET /api/v4/communications lists them in the data envelope, filtered by "matter_id", "type"
// and "received_at" (the same instant), each with only "id" and "etag" unless `fields` names
// more (a name that is no member: 400).
namespace qv::test::communications {

// Makes `matterID` a matter that records may name (state()["matters"]).
void addMatter(Emulator& emulator, std::int64_t matterID);
// The accepted records, in the order they came.
nlohmann::json all(Emulator& emulator);

}  // namespace qv::test::communications
