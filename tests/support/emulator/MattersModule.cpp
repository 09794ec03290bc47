// The matter search: GET matters with `query`, `status`, `fields`, cursor paging.
//
// State (under Emulator::mutex()): state()["matters"] is the list of stored matter records,
// each with every member the plug-in may ask for; state()["matterPageSize"] is the number of
// records per page. Both are seeded at installation when missing. state()["matterPaging"]
// makes the paging misbehave (see PagingFault).

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/Text.h"
#include "tests/support/Emulator.h"
#include "tests/support/emulator/Fields.h"
#include "tests/support/emulator/MattersByOffset.h"
#include "tests/support/emulator/Paging.h"

namespace qv::test {

namespace {

// Records a page when state()["matterPageSize"] is missing; it is both the seeded value and the
// fallback when reading state.
constexpr int kDefaultPageSize = 10;
// Cursors of this search are this prefix followed by the page's decimal offset, so "mc20" names
// the page starting at the twenty-first matching matter.
constexpr std::string_view kCursorPrefix = "mc";
// Only the Repeat fault honours this cursor, and it answers as the first page; outside that fault
// it fails to parse and is refused.
constexpr std::string_view kRepeatedCursor = "same";

// Builds 24 records whose members cycle independently: the client by i % 5, the subject by i % 8,
// and the status and its date by i % 3. For i = 10 that gives id 1011, client 501, description
// "Share purchase 11", status "Pending" with a pending_date, open_date "2025-02-15" and a null
// mail-drop address.
nlohmann::json seedMatters() {
    struct Client {
        std::int64_t id;
        const char* name;
    };
    static const Client clients[] = {{501, "Harlow & Vance LLP"},
                                     {502, "Marisol Okafor"},
                                     {503, "Brightwater Holdings"},
                                     {504, "Tobias Lindqvist"},
                                     {505, "Acme Freight Co."}};
    static const char* subjects[] = {
        "Lease dispute",     "Estate administration", "Share purchase",    "Employment tribunal",
        "Trademark renewal", "Boundary claim",        "Supplier contract", "Debt recovery"};
    static const char* statuses[] = {"Open", "Pending", "Closed"};
    nlohmann::json matters = nlohmann::json::array();
    for (int i = 0; i < 24; ++i) {
        const Client& client = clients[i % 5];
        const std::int64_t id = 1001 + i;
        // 10 + i runs from 10 to 33, so the numbers run from "00010-" to "00033-", followed by the
        // first four characters of the client's name.
        const std::string number =
            "000" + std::to_string(10 + i) + "-" + std::string(client.name).substr(0, 4);
        // open_date's month is 1 + i % 9, which is always one digit, as the fixed "2025-0" prefix
        // needs. close_date and pending_date are set only for the matching status and are null
        // otherwise.
        nlohmann::json matter = {
            {"id", id},
            {"etag", "\"" + std::to_string(id * 7919) + "\""},
            {"client", {{"id", client.id}, {"name", client.name}}},
            {"display_number", number},
            {"description", std::string(subjects[i % 8]) + " " + std::to_string(i + 1)},
            {"status", statuses[i % 3]},
            {"open_date", "2025-0" + std::to_string(1 + i % 9) + "-15"},
            {"close_date", i % 3 == 2 ? nlohmann::json("2026-02-01") : nlohmann::json()},
            {"pending_date", i % 3 == 1 ? nlohmann::json("2025-11-20") : nlohmann::json()},
            {"location", nullptr},
            {"client_reference", nullptr},
            {"responsible_attorney", {{"id", 77}, {"name", "Ines Carvalho"}}},
            {"originating_attorney", nullptr},
            {"practice_area", nullptr},
            {"billable", true},
            // Every seventh matter has no mail-drop address, as older matters on the service.
            {"maildrop_address",
             i % 7 == 3 ? nlohmann::json()
                        : nlohmann::json("m" + std::to_string(id) + "a4f3@maildrop.clio.com")},
            {"created_at", "2025-01-02T09:00:00Z"},
            {"updated_at", "2026-03-04T10:30:00Z"},
            {"custom_field_values", nlohmann::json::array()},
        };
        matters.push_back(std::move(matter));
    }
    return matters;
}

// A member of a stored record, null when it has none.
const nlohmann::json& memberOf(const nlohmann::json& record, const std::string& name) {
    // This is a function-level static, so the null returned for a missing member is a reference
    // that stays valid after the call.
    static const nlohmann::json none;
    if (!record.is_object())
        return none;
    auto it = record.find(name);
    return it == record.end() ? none : *it;
}

// The members a matter has on the service; asking for another is refused.
const std::set<std::string>& knownFields() {
    static const std::set<std::string> names = {"id",
                                                "etag",
                                                "number",
                                                "display_number",
                                                "description",
                                                "status",
                                                "client",
                                                "open_date",
                                                "close_date",
                                                "pending_date",
                                                "location",
                                                "client_reference",
                                                "billable",
                                                "practice_area",
                                                "maildrop_address",
                                                "responsible_attorney",
                                                "created_at",
                                                "updated_at",
                                                "custom_field_values",
                                                "originating_attorney"};
    return names;
}

// A case-insensitive substring test. The needle must already be lowered, and a non-string value,
// such as a null member, never matches.
bool contains(const nlohmann::json& value, const std::string& needle) {
    return value.is_string() &&
           platform::text::asciiLower(value.get<std::string>()).find(needle) != std::string::npos;
}

// An empty query matches every record. Otherwise the lowered query must appear in the display
// number, the description or the client's name, so "LEASE" matches "Lease dispute 1".
bool matchesQuery(const nlohmann::json& matter, const std::string& query) {
    if (query.empty())
        return true;
    const std::string needle = platform::text::asciiLower(query);
    return contains(memberOf(matter, "display_number"), needle) ||
           contains(memberOf(matter, "description"), needle) ||
           contains(memberOf(memberOf(matter, "client"), "name"), needle);
}

// Checks the token and hands offset requests to the older shape. It then checks the fields and
// status, and under the lock filters the stored records, slices one page at the cursor's offset
// and builds the paging links, which a paging fault may rewrite.
Reply searchMatters(const RecordedRequest& request, Emulator& emulator) {
    if (!emulator.authorized(request))
        return Emulator::invalidToken();
    // This comes before any field or status check here, so the older handler makes those checks
    // itself.
    if (request.param("offset"))
        return mattersByOffset(request, emulator);

    static const std::map<std::string, std::set<std::string>> kNested = {
        {"client", {"id", "etag", "name", "first_name", "last_name", "type", "initials"}}};
    fields::Reading reading = fields::read(request, knownFields(), kNested);
    if (reading.refusal)
        return *reading.refusal;
    std::optional<std::string> status = request.param("status");
    // Only the lowercase names pass. Stored values such as "Open" are lowered before the
    // comparison below.
    if (status && *status != "open" && *status != "pending" && *status != "closed")
        return Reply::apiError(400, "ArgumentError", "Invalid status: " + *status);
    const std::string query = request.param("query").value_or("");

    // The lock is held to the end because matching keeps pointers into state()["matters"], which
    // another request could change once the lock is released.
    std::lock_guard lock(emulator.mutex());
    const PagingFault fault = pagingFault(emulator);
    const std::optional<std::string> token = request.param("page_token");
    std::size_t offset = 0;
    // Under Repeat, the cursor "same" skips parsing and keeps offset 0, so it answers as the first
    // page. Without a page_token, pageOffset also gives 0.
    if (!(fault == PagingFault::Repeat && token == kRepeatedCursor)) {
        auto parsed = paging::pageOffset(request, kCursorPrefix);
        if (!parsed)
            return Reply::apiError(400, "ArgumentError", "Invalid page_token");
        offset = *parsed;
    }
    const nlohmann::json& stored = emulator.state()["matters"];
    const std::size_t pageSize = emulator.state().value("matterPageSize", kDefaultPageSize);

    std::vector<const nlohmann::json*> matching;
    for (const nlohmann::json& matter : stored) {
        if (status && platform::text::asciiLower(memberOf(matter, "status").is_string()
                                                     ? memberOf(matter, "status").get<std::string>()
                                                     : std::string()) != *status)
            continue;
        if (matchesQuery(matter, query))
            matching.push_back(&matter);
    }

    // Counted before a fault clears matching, so meta.records keeps the real number of matches
    // even on endless or empty pages.
    const std::size_t records = matching.size();
    nlohmann::json data = nlohmann::json::array();
    // Built from the real matches; the faults below then replace the next link and keep any
    // previous link.
    nlohmann::json links =
        paging::pagingLinks(emulator, request, kCursorPrefix, offset, pageSize, matching.size());
    switch (fault) {
        case PagingFault::None:
            break;
        case PagingFault::Repeat:
            // Every page, the first included, names "same" as next, and "same" answers as the
            // first page, so a client following next never gets past it.
            links["next"] = paging::pageAddress(emulator, request, kRepeatedCursor);
            break;
        case PagingFault::Endless:
        case PagingFault::EndlessNoMailDrop:
            // Emptying matching makes the slicing loop below add nothing. The page is instead a
            // full page of generated matters at positions offset to offset + pageSize - 1: with
            // offset 10 and 10 a page, positions 10 to 19 are listed and next is mc20.
            matching.clear();
            for (std::size_t i = offset; i < offset + pageSize; ++i)
                data.push_back(fields::project(endlessMatter(i, fault), reading.fields));
            links["next"] = paging::pageAddress(
                emulator, request, std::string(kCursorPrefix) + std::to_string(offset + pageSize));
            break;
        case PagingFault::Empty:
            // Only the first page, the one without a page_token, keeps its matches. next is offset
            // + 1, so no token leads to mc1, mc1 leads to mc2, and so on, each of them empty.
            if (token)
                matching.clear();
            links["next"] = paging::pageAddress(
                emulator, request, std::string(kCursorPrefix) + std::to_string(offset + 1));
            break;
    }
    // An offset past the end yields an empty data list, not an error. With 24 matches and 10 a
    // page, offset 20 lists matches 20 to 23.
    for (std::size_t i = offset; i < matching.size() && i < offset + pageSize; ++i)
        data.push_back(fields::project(*matching[i], reading.fields));
    return Reply::json(
        {{"data", std::move(data)}, {"meta", {{"paging", links}, {"records", records}}}});
}

// Runs at static initialisation. The installer seeds only missing members, so a test's own state
// survives, and the inner block releases the lock before the route is added.
[[maybe_unused]] const bool registered =
    Emulator::registerModule("Matters", [](Emulator& emulator) {
        {
            std::lock_guard lock(emulator.mutex());
            nlohmann::json& state = emulator.state();
            if (!state.contains("matters"))
                state["matters"] = seedMatters();
            if (!state.contains("matterPageSize"))
                state["matterPageSize"] = kDefaultPageSize;
        }
        emulator.route("GET", "/api/v4/matters", searchMatters);
    });

}  // namespace

}  // namespace qv::test
