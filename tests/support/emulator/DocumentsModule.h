#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/Emulator.h"

// The emulator's documents and their object storage, for tests that set up or inspect them.
//
// A document is created in a folder and answers, for its latest version, a `uuid`, a `put_url`
// on the emulator's own storage endpoint ("/storage/...", signed like a cloud object store's
// upload address) and the `put_headers` that the signature covers. The storage endpoint takes a
// PUT only with those headers unchanged (else 403 SignatureDoesNotMatch) and keeps the bytes;
// the marking (PATCH with `uuid` and `fully_uploaded`) needs the bytes to have arrived (else
// 422 UploadNotFoundError), unless told otherwise, and is refused for a version marked already
// (422), as the service's description says. GET /api/v4/documents/<id> shows a document with
// `fields` (its latest version's `uuid` and `fully_uploaded`).
namespace qv::test::documents {

struct Document {
    std::int64_t id = 0;
    std::string name;
    std::int64_t folderId = 0;
    std::string uuid;
    bool fullyUploaded = false;
    std::optional<std::string> bytes;                          // once the storage took them
    std::vector<std::pair<std::string, std::string>> headers;  // of that upload, as sent
};

std::vector<Document> all(Emulator& emulator);
std::optional<Document> find(Emulator& emulator, std::int64_t id);

// The identifier that the next document gets.
void setNextId(Emulator& emulator, std::int64_t id);
// The `put_headers` that the next documents answer (and their signature covers) instead of the
// default ones; a null value leaves the member out of the answer.
void setPutHeaders(Emulator& emulator, const nlohmann::json& headers);
// Headers appended to `put_headers` that the signature does not cover.
void setUnsignedPutHeaders(Emulator& emulator, const nlohmann::json& headers);
// Lets the marking succeed although no bytes arrived.
void acceptMarkingWithoutBytes(Emulator& emulator, bool accept = true);
// The next `count` markings whose bytes arrived time out verifying them, as the service's do:
// 422 UploadTimeoutError, the version left unmarked, or with `marksLate` marked all the same
// (the verification ended after the answer), so that the next marking is refused as one of a
// version marked already.
void timeOutVerifications(Emulator& emulator, int count, bool marksLate = false);

}  // namespace qv::test::documents
