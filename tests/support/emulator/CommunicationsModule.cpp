// Communications: the posting of an e-mail communication into a matter, and the paged list.

#include "tests/support/emulator/CommunicationsModule.h"

#include <ctime>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string_view>

#include "tests/support/emulator/Paging.h"

namespace qv::test {

namespace {

// The first identifier handed out when no communications counter exists yet.
constexpr std::int64_t kFirstCommunicationID = 5'000'001;

// Replaces any non-array value under `key` with an empty array, so callers can iterate and push
// without checking. Callers hold the emulator's mutex.
nlohmann::json& list(Emulator& emulator, const char* key) {
    nlohmann::json& records = emulator.state()[key];
    if (!records.is_array())
        records = nlohmann::json::array();
    return records;
}

// Matters may be kept as a list of records or as a table keyed by identifier.
bool knownMatter(Emulator& emulator, std::int64_t id) {
    // In the table form the identifier's text is looked up as a key; in the list form each
    // record's "id" is compared. Any other value knows no matter.
    const nlohmann::json& matters = emulator.state()["matters"];
    if (matters.is_object())
        return matters.contains(std::to_string(id));
    if (!matters.is_array())
        return false;
    for (const auto& matter : matters) {
        if (matter.is_object() && matter.value("id", nlohmann::json()) == id)
            return true;
    }
    return false;
}

bool knownRecord(Emulator& emulator, const char* key, const nlohmann::json& id) {
    // References name identifiers as numbers or as their decimal text.
    std::string text = id.is_string() ? id.get<std::string>() : id.dump();
    for (const auto& record : list(emulator, key)) {
        if (record.is_object() && record.contains("id") && record["id"].dump() == text)
            return true;
    }
    return false;
}

// An ISO 8601 date-time: seconds since 1970, and the offset it is written with (seconds east
// of UTC).
struct Moment {
    std::int64_t instant = 0;
    std::int64_t offset = 0;
};

// None for text that is no ISO 8601 date-time.
std::optional<Moment> momentOf(const std::string& text) {
    // Date, hours and minutes are required. Seconds, fractions and the offset's minutes are
    // optional, and the offset is Z, ±hh, ±hhmm or ±hh:mm. Fractions are matched and dropped.
    static const std::regex form(
        R"((\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(:(\d{2})(\.\d+)?)?(Z|([+-])(\d{2})(:?(\d{2}))?))");
    std::smatch m;
    if (!std::regex_match(text, m, form))
        return std::nullopt;
    std::tm parts{};
    parts.tm_year = std::stoi(m[1]) - 1900;
    parts.tm_mon = std::stoi(m[2]) - 1;
    parts.tm_mday = std::stoi(m[3]);
    parts.tm_hour = std::stoi(m[4]);
    parts.tm_min = std::stoi(m[5]);
    parts.tm_sec = m[7].matched ? std::stoi(m[7]) : 0;
    std::int64_t offset = 0;
    // Group 10 is the sign and exists only for a numeric offset: -05:30 gives -(5*3600 + 30*60) =
    // -19800.
    if (m[10].matched)
        offset = (m[10] == "-" ? -1 : 1) *
                 (std::stoi(m[11]) * 3600 + (m[13].matched ? std::stoi(m[13]) : 0) * 60);
    // timegm reads the fields as UTC, so subtracting the offset gives the true instant:
    // 10:00+02:00 becomes the instant of 08:00 UTC on that day.
    return Moment{static_cast<std::int64_t>(timegm(&parts)) - offset, offset};
}

std::optional<std::int64_t> instantOf(const std::string& text) {
    auto moment = momentOf(text);
    return moment ? std::optional<std::int64_t>(moment->instant) : std::nullopt;
}

bool isDateTime(const nlohmann::json& value) {
    return value.is_string() && instantOf(value.get<std::string>());
}

constexpr std::int64_t kDay = 24 * 3600;

// The first second of the day on which `moment` falls, in its own offset.
std::int64_t dayStart(const Moment& moment) {
    const std::int64_t local = moment.instant + moment.offset;
    // Rounds down toward negative infinity, so local time -1 falls in the day starting at -86400,
    // not in day 0.
    const std::int64_t day = local >= 0 ? local / kDay : (local - kDay + 1) / kDay;
    // Converts local midnight back to an instant. For 23:30-08:00 the day starts at 00:00 local,
    // which is 08:00 UTC.
    return day * kDay - moment.offset;
}

// `instant` written in the offset of `offsetSeconds`, with `suffix` after the seconds.
std::string writtenAt(std::int64_t instant, std::int64_t offsetSeconds, const char* suffix) {
    // Shifts the instant by the offset and formats it as UTC, which shows the local wall time; the
    // suffix must name that same offset.
    const std::time_t local = static_cast<std::time_t>(instant + offsetSeconds);
    std::tm parts{};
    gmtime_r(&local, &parts);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    return std::string(text) + suffix;
}

// The record's "received_at" in the form the list writes it back.
nlohmann::json receivedAtAsWritten(Emulator& emulator, const nlohmann::json& posted) {
    // "offset" writes the instant at -08:00, and any other non-empty setting writes UTC with
    // ".000Z". An empty setting, or a received_at that is no date-time, is answered as posted.
    const std::string form = emulator.state().value("communicationsReceivedAtForm", "");
    auto instant = posted.is_string() ? instantOf(posted.get<std::string>()) : std::nullopt;
    if (!instant || form.empty())
        return posted;
    if (form == "offset")
        return writtenAt(*instant, -8 * 3600, "-08:00");
    return writtenAt(*instant, 0, ".000Z");
}

std::optional<std::string> badCorrespondents(Emulator& emulator, const nlohmann::json& data,
                                             const char* member) {
    // An absent member passes. A present one must be a list of entries with an id and a type whose
    // records exist; the first problem found becomes the message.
    auto it = data.find(member);
    if (it == data.end())
        return std::nullopt;
    if (!it->is_array())
        return std::string(member) + " must be a list";
    for (const auto& entry : *it) {
        if (!entry.is_object() || !entry.contains("id") || !entry.contains("type"))
            return std::string(member) + " entries need an id and a type";
        // The service's schema has identifiers as integers.
        if (!entry["id"].is_number_integer())
            return std::string(member) + " entries need an integer id";
        const nlohmann::json& type = entry["type"];
        // Contact entries are looked up in "contacts" and User entries in "users"; any other type
        // is refused.
        const char* key = type == "Contact" ? "contacts" : type == "User" ? "users" : nullptr;
        if (!key)
            return std::string(member) + " entries are contacts or users";
        if (!knownRecord(emulator, key, entry["id"]))
            return "No " + type.get<std::string>() + " with id " + entry["id"].dump();
    }
    return std::nullopt;
}

// Keeps `data` under a new identifier, which it answers. Under the emulator's mutex.
std::int64_t keep(Emulator& emulator, nlohmann::json data) {
    // The counter lives under next_id. It is reset to the first identifier when missing or not an
    // integer, then goes up by one per stored record.
    nlohmann::json& counter = emulator.state()["next_id"]["communications"];
    if (!counter.is_number_integer())
        counter = kFirstCommunicationID;
    const std::int64_t id = counter.get<std::int64_t>();
    counter = id + 1;
    // Overwrites any id the caller put in `data`.
    data["id"] = id;
    list(emulator, "communications").push_back(std::move(data));
    return id;
}

Reply createCommunication(const RecordedRequest& request, Emulator& emulator) {
    if (!emulator.authorized(request))
        return Emulator::invalidToken();
    // The request body is checked first, each failure answering 422 ArgumentError. Stored records
    // are checked afterwards under the lock, where an unknown matter gives 404.
    nlohmann::json body = request.json();
    if (!body.is_object() || !body.contains("data") || !body["data"].is_object())
        return Reply::apiError(422, "ArgumentError", "data is required");
    nlohmann::json data = body["data"];
    // Only the two communication types pass; a missing type compares as null and is refused.
    const nlohmann::json type = data.value("type", nlohmann::json());
    if (type != "EmailCommunication" && type != "PhoneCommunication")
        return Reply::apiError(422, "ArgumentError", "type is not a communication type");
    if (!data.contains("body") || !data["body"].is_string())
        return Reply::apiError(422, "ArgumentError", "body is required");
    // Required, like "received_at", since the 2025-08 version of the interface.
    if (!data.contains("subject") || !data["subject"].is_string())
        return Reply::apiError(422, "ArgumentError", "subject is required");
    // Required since the 2025-08 version of the interface, which no longer reads "date".
    if (!isDateTime(data.value("received_at", nlohmann::json())))
        return Reply::apiError(422, "ArgumentError",
                               "received_at is required and must be an ISO 8601 date-time");
    const nlohmann::json matter = data.value("matter", nlohmann::json());
    if (!matter.is_object() || !matter.contains("id") || !matter["id"].is_number_integer())
        return Reply::apiError(422, "ArgumentError", "matter is required");

    // The matter check, the correspondent checks and the insert run under one lock, so all of them
    // see the same state.
    std::lock_guard lock(emulator.mutex());
    const auto matterID = matter["id"].get<std::int64_t>();
    if (!knownMatter(emulator, matterID))
        return Reply::apiError(404, "RecordNotFound",
                               "No Matter with id " + std::to_string(matterID));
    for (const char* member : {"senders", "receivers"}) {
        if (auto problem = badCorrespondents(emulator, data, member))
            return Reply::apiError(422, "ArgumentError", *problem);
    }
    const std::int64_t id = keep(emulator, std::move(data));
    // The etag is the identifier followed by -0, in quotes: id 5000001 gives "5000001-0".
    return Reply::json({{"data", {{"id", id}, {"etag", "\"" + std::to_string(id) + "-0\""}}}}, 201);
}

std::string etagOf(const nlohmann::json& id) {
    return "\"" + id.dump() + "-0\"";
}

// The members a communication has; a `fields` name outside them is refused like the service.
const std::set<std::string>& communicationFields() {
    static const std::set<std::string> names = {
        "id",          "etag",   "type",    "subject",   "body",       "date",
        "received_at", "matter", "senders", "receivers", "created_at", "updated_at"};
    return names;
}

// Without `fields` the service answers only "id" and "etag"; a nested resource named without
// braces comes with only its own "id" (and "etag"), one named with them with the members
// listed. None when a name is not a member.
std::optional<nlohmann::json> project(Emulator& emulator, const nlohmann::json& record,
                                      const std::optional<std::string>& fields) {
    // Every answer starts with id and etag, whatever `fields` names.
    nlohmann::json out = {{"id", record["id"]}, {"etag", etagOf(record["id"])}};
    if (!fields)
        return out;
    // Each name is lower-case letters and underscores, optionally followed by a brace list of
    // members, and ends at a comma or at the end of the text.
    static const std::regex field(R"(([a-z_]+)(\{([a-z_]+(,[a-z_]+)*)\})?(,|$))");
    std::size_t at = 0;
    // Each match must start where the last one ended, so a stray character anywhere refuses the
    // whole list. An empty `fields` runs no step and answers only id and etag.
    for (std::smatch m; at < fields->size(); at += static_cast<std::size_t>(m.length(0))) {
        if (!std::regex_search(fields->cbegin() + static_cast<std::ptrdiff_t>(at), fields->cend(),
                               m, field, std::regex_constants::match_continuous))
            return std::nullopt;
        const std::string name = m[1];
        if (!communicationFields().contains(name))
            return std::nullopt;
        auto it = record.find(name);
        // A known member that the record lacks is left out of the answer.
        if (it == record.end())
            continue;
        // Non-object values pass unchanged. Objects are cut to id and etag, or, with braces, to
        // exactly the listed members, so matter{id} gives only the id without an etag.
        auto narrow = [&](const nlohmann::json& nested) {
            if (!nested.is_object())
                return nested;
            nlohmann::json kept = {{"id", nested.value("id", nlohmann::json())},
                                   {"etag", etagOf(nested.value("id", nlohmann::json()))}};
            if (m[3].matched) {
                kept = nlohmann::json::object();
                std::stringstream inner(m[3].str());
                for (std::string member; std::getline(inner, member, ',');) {
                    if (nested.contains(member))
                        kept[member] = nested[member];
                }
            }
            return kept;
        };
        // received_at goes through the configured written form; list members are narrowed entry by
        // entry.
        if (name == "received_at") {
            out[name] = receivedAtAsWritten(emulator, *it);
        } else if (it->is_array()) {
            nlohmann::json list = nlohmann::json::array();
            for (const auto& nested : *it)
                list.push_back(narrow(nested));
            out[name] = std::move(list);
        } else {
            out[name] = narrow(*it);
        }
    }
    return out;
}

// The list filters the plug-in uses: matter, type and the received day ("occur on the
// specified date": every record of the day on which the date-time falls, in its own offset).
bool fits(const nlohmann::json& record, const RecordedRequest& request) {
    // matter_id is compared with the dump of the stored matter's id, so matter_id=7 matches a
    // numeric 7 but not a string "7".
    if (auto matter = request.param("matter_id")) {
        const nlohmann::json& held = record.value("matter", nlohmann::json::object());
        if (!held.is_object() || held.value("id", nlohmann::json()).dump() != *matter)
            return false;
    }
    if (auto type = request.param("type"); type && record.value("type", "") != *type)
        return false;
    if (auto received = request.param("received_at")) {
        auto wanted = momentOf(*received);
        auto held = instantOf(record.value("received_at", ""));
        if (!wanted || !held)
            return false;
        // Keeps the whole local day of the requested date-time. 15:00-08:00 keeps records from
        // 00:00-08:00 that day up to, but not including, the next midnight at that offset.
        const std::int64_t start = dayStart(*wanted);
        if (*held < start || *held >= start + kDay)
            return false;
    }
    return true;
}

constexpr std::size_t kMaxPageSize = 200;
constexpr std::string_view kCursorPrefix = "cc";

// The page size a request asks for: `limit` 1..200, 200 without one; none for anything else.
std::optional<std::size_t> pageSizeOf(const RecordedRequest& request) {
    // Only 1 to 3 digits are parsed, so stoul cannot overflow. 0, 201 and -5 are refused, and an
    // absent limit gives 200.
    auto limit = request.param("limit");
    if (!limit)
        return kMaxPageSize;
    if (limit->empty() || limit->size() > 3 ||
        limit->find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const std::size_t size = std::stoul(*limit);
    if (size < 1 || size > kMaxPageSize)
        return std::nullopt;
    return size;
}

Reply listCommunications(const RecordedRequest& request, Emulator& emulator) {
    if (!emulator.authorized(request))
        return Emulator::invalidToken();
    // An unparseable received_at is refused up front; otherwise fits would match nothing for it.
    if (auto received = request.param("received_at"); received && !instantOf(*received))
        return Reply::apiError(400, "ArgumentError", "received_at must be an ISO 8601 date-time");
    const auto pageSize = pageSizeOf(request);
    if (!pageSize)
        return Reply::apiError(400, "ArgumentError", "limit must be an integer from 1 to 200");
    // The offset comes from the shared paging helper with this module's cursor prefix; a token it
    // cannot read gives 400.
    const auto offset = paging::pageOffset(request, kCursorPrefix);
    if (!offset)
        return Reply::apiError(400, "ArgumentError", "Invalid page_token");
    std::lock_guard lock(emulator.mutex());
    nlohmann::json data = nlohmann::json::array();
    std::size_t records = 0;
    // Every fitting record is projected and counted, even outside the page. So one bad `fields`
    // name fails the whole request, and meta.records is the full match count. With offset 200 and
    // page size 200, records 200 to 399 are returned.
    for (const auto& record : list(emulator, "communications")) {
        if (!fits(record, request))
            continue;
        auto projected = project(emulator, record, request.param("fields"));
        if (!projected)
            return Reply::apiError(400, "InvalidFields",
                                   "Invalid fields: " + request.param("fields").value_or(""));
        if (records >= *offset && records < *offset + *pageSize)
            data.push_back(std::move(*projected));
        ++records;
    }
    return Reply::json({{"data", std::move(data)},
                        {"meta",
                         {{"paging", paging::pagingLinks(emulator, request, kCursorPrefix, *offset,
                                                         *pageSize, records)},
                          {"records", records}}}});
}

// One communication, by the identifier at the end of its path.
Reply showCommunication(const RecordedRequest& request, Emulator& emulator) {
    if (!emulator.authorized(request))
        return Emulator::invalidToken();
    // The identifier text is compared with the dump of each record's id, so only an id stored as a
    // number matches the plain digits.
    const std::string idText = request.recordId();
    std::lock_guard lock(emulator.mutex());
    for (const auto& record : list(emulator, "communications")) {
        if (!record.is_object() || record.value("id", nlohmann::json()).dump() != idText)
            continue;
        auto projected = project(emulator, record, request.param("fields"));
        if (!projected)
            return Reply::apiError(400, "InvalidFields",
                                   "Invalid fields: " + request.param("fields").value_or(""));
        return Reply::json({{"data", std::move(*projected)}});
    }
    return Reply::apiError(404, "RecordNotFound", "No Communication with id " + idText);
}

// Routes creation, the paged list and single records by the identifier at the end of the path.
const bool registered = Emulator::registerModule("communications", [](Emulator& emulator) {
    emulator.route("POST", "/api/v4/communications", createCommunication);
    emulator.route("GET", "/api/v4/communications", listCommunications);
    emulator.route("GET", "/api/v4/communications/*", showCommunication);
});

}  // namespace

namespace communications {

// Adds an open matter in whichever form the state already uses. In the table form it is a short
// record keyed by the id's text; otherwise it is a list record with display number M-<id>. Any
// other value is replaced by a list first.
void addMatter(Emulator& emulator, std::int64_t matterID) {
    std::lock_guard lock(emulator.mutex());
    nlohmann::json& matters = emulator.state()["matters"];
    if (matters.is_object()) {
        matters[std::to_string(matterID)] = {{"id", matterID}, {"status", "Open"}};
        return;
    }
    if (!matters.is_array())
        matters = nlohmann::json::array();
    matters.push_back({{"id", matterID},
                       {"display_number", "M-" + std::to_string(matterID)},
                       {"description", "Filing test matter"},
                       {"status", "Open"}});
}

// Answers a copy of the stored list, taken under the lock.
nlohmann::json all(Emulator& emulator) {
    std::lock_guard lock(emulator.mutex());
    return list(emulator, "communications");
}

// Stores `data` under a new identifier with none of the request checks, so a test can plant
// records the endpoint would refuse.
std::int64_t add(Emulator& emulator, nlohmann::json data) {
    std::lock_guard lock(emulator.mutex());
    return keep(emulator, std::move(data));
}

// WithFractions is stored as "fractions", which receivedAtAsWritten writes as UTC with .000Z. Any
// other form clears the setting, so received_at is answered as posted.
void setReceivedAtForm(Emulator& emulator, ReceivedAtForm form) {
    std::lock_guard lock(emulator.mutex());
    emulator.state()["communicationsReceivedAtForm"] = form == ReceivedAtForm::WithOffset ? "offset"
                                                       : form == ReceivedAtForm::WithFractions
                                                           ? "fractions"
                                                           : "";
}

}  // namespace communications

}  // namespace qv::test
