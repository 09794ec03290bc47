// Contacts and users: searches by e-mail address and contact creation.

#include "tests/support/emulator/ContactsModule.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/emulator/Fields.h"

namespace qv::test {

namespace {

// Contact ids count up from here and user ids from kFirstUserID, each on its own counter, so a
// contact and a user get the same id only after two million contacts have been made.
constexpr std::int64_t kFirstContactID = 1'000'001;
constexpr std::int64_t kFirstUserID = 3'000'001;

// The cast to unsigned char keeps bytes above 127 from reaching std::tolower as negative values,
// which it does not accept.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Answers the array at state()[key]. Anything else there, including the null that a missing key
// becomes, is replaced by an empty array, so callers can iterate or push_back at once. Callers
// hold emulator.mutex().
nlohmann::json& list(Emulator& emulator, const char* key) {
    nlohmann::json& records = emulator.state()[key];
    if (!records.is_array())
        records = nlohmann::json::array();
    return records;
}

// Each key has its own counter under state()["next_id"]. A counter that is missing or not an
// integer starts at `first`. The first "contacts" call answers 1000001 and leaves 1000002 behind.
std::int64_t nextID(Emulator& emulator, const char* key, std::int64_t first) {
    nlohmann::json& counter = emulator.state()["next_id"][key];
    if (!counter.is_number_integer())
        counter = first;
    std::int64_t id = counter.get<std::int64_t>();
    counter = id + 1;
    return id;
}

// Id 42 gives the quoted text "42-0". It never changes, since records here are never edited.
std::string etag(std::int64_t id) {
    return "\"" + std::to_string(id) + "-0\"";
}

bool matches(const nlohmann::json& record, const std::string& query) {
    if (query.empty())
        return true;
    const std::string wanted = lower(query);
    auto addresses = record.find("email_addresses");
    if (addresses == record.end() || !addresses->is_array())
        return false;
    for (const auto& entry : *addresses) {
        auto address = entry.find("address");
        if (address != entry.end() && address->is_string() &&
            lower(address->get<std::string>()).find(wanted) != std::string::npos)
            return true;
    }
    return false;
}

// Without `fields` the service answers only "id" and "etag"; with it, the named members too,
// each as the service shows it (a nested resource without braces: its id and etag only).
nlohmann::json shownRecord(const nlohmann::json& record, const fields::List& fields) {
    // "id" and "etag" are set after the projection, so they are there whatever `fields` named.
    nlohmann::json out = fields::project(record, fields);
    out["id"] = record["id"];
    out["etag"] = etag(record["id"].get<std::int64_t>());
    return out;
}

// The members of a contact or a user that may be asked for.
const std::set<std::string>& knownFields() {
    // Built once, on the first call, and shared by both searches.
    static const std::set<std::string> names = {
        "id",         "etag",       "name",          "first_name",
        "last_name",  "type",       "email",         "email_addresses",
        "initials",   "company",    "title",         "primary_email_address",
        "created_at", "updated_at", "phone_numbers", "enabled"};
    return names;
}

// The handler keeps `key` as a pointer, so it is given string literals. Contacts and users share
// this code and differ only in which list they read.
Emulator::Handler search(const char* key) {
    return [key](const RecordedRequest& request, Emulator& emulator) {
        if (!emulator.authorized(request))
            return Emulator::invalidToken();
        static const std::map<std::string, std::set<std::string>> kNested = {
            {"email_addresses", {"id", "etag", "name", "address", "default_email"}}};
        // A bad `fields` is answered with fields::read's own refusal, before the lock is taken.
        const fields::Reading reading = fields::read(request, knownFields(), kNested, {});
        if (reading.refusal)
            return *reading.refusal;
        // A missing `query` counts as empty and lists every record.
        const std::string query = request.param("query").value_or("");
        std::lock_guard lock(emulator.mutex());
        nlohmann::json data = nlohmann::json::array();
        for (const auto& record : list(emulator, key)) {
            if (matches(record, query))
                data.push_back(shownRecord(record, reading.fields));
        }
        // Like the service's description: paging only, no count of the records.
        return Reply::json(
            {{"data", std::move(data)}, {"meta", {{"paging", nlohmann::json::object()}}}});
    };
}

// Every check runs before the lock and before an id is drawn, so a refused request uses up no id.
// A Company needs no name. Every posted member is stored, but only id and etag are answered.
Reply createContact(const RecordedRequest& request, Emulator& emulator) {
    if (!emulator.authorized(request))
        return Emulator::invalidToken();
    nlohmann::json body = request.json();
    if (!body.is_object() || !body.contains("data") || !body["data"].is_object())
        return Reply::apiError(422, "ArgumentError", "data is required");
    nlohmann::json data = body["data"];
    const std::string type = data.value("type", "");
    if (type != "Person" && type != "Company")
        return Reply::apiError(422, "ArgumentError", "type must be Person or Company");
    if (type == "Person" && data.value("first_name", "").empty() &&
        data.value("last_name", "").empty())
        return Reply::apiError(422, "ArgumentError", "A person needs a first or a last name");
    if (data.contains("email_addresses") && !data["email_addresses"].is_array())
        return Reply::apiError(422, "ArgumentError", "email_addresses must be a list");
    std::lock_guard lock(emulator.mutex());
    // Overwrites any "id" the client sent.
    data["id"] = nextID(emulator, "contacts", kFirstContactID);
    list(emulator, "contacts").push_back(data);
    return Reply::json({{"data", shownRecord(data, {})}}, 201);
}

// Runs during static initialization. GET contacts and GET users use the same search over different
// lists.
const bool registered = Emulator::registerModule("contacts", [](Emulator& emulator) {
    emulator.route("GET", "/api/v4/contacts", search("contacts"));
    emulator.route("POST", "/api/v4/contacts", createContact);
    emulator.route("GET", "/api/v4/users", search("users"));
});

}  // namespace

namespace contacts {

// Every entry is named "Work". Only the first has default_email true, because `emails` is empty
// only before the first push. This shares the "contacts" counter with POST, so ids from both
// interleave.
std::int64_t add(Emulator& emulator, const std::string& name,
                 const std::vector<std::string>& addresses) {
    std::lock_guard lock(emulator.mutex());
    nlohmann::json emails = nlohmann::json::array();
    for (const auto& address : addresses) {
        emails.push_back(
            {{"name", "Work"}, {"address", address}, {"default_email", emails.empty()}});
    }
    const std::int64_t id = nextID(emulator, "contacts", kFirstContactID);
    list(emulator, "contacts")
        .push_back({{"id", id}, {"type", "Person"}, {"name", name}, {"email_addresses", emails}});
    return id;
}

// Sets "email" and a single default entry with the same address, so the search finds users by it.
std::int64_t addUser(Emulator& emulator, const std::string& name, const std::string& address) {
    std::lock_guard lock(emulator.mutex());
    const std::int64_t id = nextID(emulator, "users", kFirstUserID);
    list(emulator, "users")
        .push_back({{"id", id},
                    {"name", name},
                    {"email", address},
                    {"email_addresses",
                     {{{"name", "Work"}, {"address", address}, {"default_email", true}}}}});
    return id;
}

// Answers a copy taken under the lock; an empty array if there are no contacts yet.
nlohmann::json all(Emulator& emulator) {
    std::lock_guard lock(emulator.mutex());
    return list(emulator, "contacts");
}

}  // namespace contacts

}  // namespace qv::test
