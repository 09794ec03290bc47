#pragma once

#include <cstdint>

#include "tests/support/Emulator.h"

// The service's communications as the emulator keeps them: state()["communications"], every
// record accepted by POST /api/v4/communications (its "data" object, with the "id" given).
// Like the service, it refuses a record without "received_at" (ISO 8601), with an unknown
// matter or naming a correspondent that is no contact or user, answering its error envelope.
// GET /api/v4/communications lists them in the data envelope, filtered by "matter_id", "type"
// and "received_at" (every record of that date-time's day, in the offset it is written with),
// each with only "id" and "etag" unless `fields` names more (a name that is no member: 400).
// The list is paged like the service's: `limit` records a page (1..200, default 200; else
// 400), the absolute address of the next page in `meta.paging.next`, left out on the last.
// GET /api/v4/communications/<id> shows one record, with `fields` as the list takes them.
namespace qv::test::communications {

// Makes `matterID` a matter that records may name (state()["matters"]).
void addMatter(Emulator& emulator, std::int64_t matterID);
// The accepted records, in the order they came.
nlohmann::json all(Emulator& emulator);
// Keeps `data` as if it had been posted (with a new "id", which it answers), unchecked.
std::int64_t add(Emulator& emulator, nlohmann::json data);

// How the list writes "received_at" back; how the service writes it is unconfirmed.
enum class ReceivedAtForm {
    AsPosted,       // the text that was posted
    WithOffset,     // the same instant at -08:00: "2026-05-01T01:30:00-08:00"
    WithFractions,  // the same instant in UTC with milliseconds: "2026-05-01T09:30:00.000Z"
};
void setReceivedAtForm(Emulator& emulator, ReceivedAtForm form);

}  // namespace qv::test::communications
