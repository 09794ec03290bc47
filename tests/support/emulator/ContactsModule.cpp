// Contacts and users: searches by e-mail address and contact creation.

#include "tests/support/emulator/ContactsModule.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace qv::test {

namespace {

constexpr std::int64_t kFirstContactID = 1'000'001;
constexpr std::int64_t kFirstUserID = 3'000'001;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

nlohmann::json& list(Emulator& emulator, const char* key) {
    nlohmann::json& records = emulator.state()[key];
    if (!records.is_array())
        records = nlohmann::json::array();
    return records;
}

std::int64_t nextID(Emulator& emulator, const char* key, std::int64_t first) {
    nlohmann::json& counter = emulator.state()["next_id"][key];
    if (!counter.is_number_integer())
        counter = first;
    std::int64_t id = counter.get<std::int64_t>();
    counter = id + 1;
    return id;
}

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

// The names of a `fields` text, one level of braces kept whole ("email_addresses{address}").
std::vector<std::string> fieldNames(const std::string& fields) {
    std::vector<std::string> names;
    std::string current;
    int depth = 0;
    for (char c : fields) {
        depth += c == '{' ? 1 : c == '}' ? -1 : 0;
        if (c == ',' && depth == 0) {
            names.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        names.push_back(current);
    return names;
}

// `value` with only the members named in `inner` ("address,name"); lists member by member.
nlohmann::json narrowed(const nlohmann::json& value, const std::string& inner) {
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& item : value)
            out.push_back(narrowed(item, inner));
        return out;
    }
    if (!value.is_object())
        return value;
    nlohmann::json out = nlohmann::json::object();
    for (const std::string& name : fieldNames(inner)) {
        if (auto it = value.find(name); it != value.end())
            out[name] = *it;
    }
    return out;
}

// Without `fields` the service answers only "id" and "etag"; with it, the named members too,
// a nested one narrowed to the members in its braces.
nlohmann::json project(const nlohmann::json& record, const std::optional<std::string>& fields) {
    nlohmann::json out = {{"id", record["id"]}, {"etag", etag(record["id"].get<std::int64_t>())}};
    if (!fields)
        return out;
    for (const std::string& field : fieldNames(*fields)) {
        const std::size_t brace = field.find('{');
        const std::string name = field.substr(0, brace);
        auto it = record.find(name);
        if (it == record.end())
            continue;
        out[name] = brace == std::string::npos
                        ? *it
                        : narrowed(*it, field.substr(brace + 1, field.size() - brace - 2));
    }
    return out;
}

Emulator::Handler search(const char* key) {
    return [key](const RecordedRequest& request, Emulator& emulator) {
        if (!emulator.authorized(request))
            return Emulator::invalidToken();
        const std::string query = request.param("query").value_or("");
        std::lock_guard lock(emulator.mutex());
        nlohmann::json data = nlohmann::json::array();
        for (const auto& record : list(emulator, key)) {
            if (matches(record, query))
                data.push_back(project(record, request.param("fields")));
        }
        // Like the service's description: paging only, no count of the records.
        return Reply::json(
            {{"data", std::move(data)}, {"meta", {{"paging", nlohmann::json::object()}}}});
    };
}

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
    data["id"] = nextID(emulator, "contacts", kFirstContactID);
    list(emulator, "contacts").push_back(data);
    return Reply::json({{"data", project(data, std::nullopt)}}, 201);
}

const bool registered = Emulator::registerModule("contacts", [](Emulator& emulator) {
    emulator.route("GET", "/api/v4/contacts", search("contacts"));
    emulator.route("POST", "/api/v4/contacts", createContact);
    emulator.route("GET", "/api/v4/users", search("users"));
});

}  // namespace

namespace contacts {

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

nlohmann::json all(Emulator& emulator) {
    std::lock_guard lock(emulator.mutex());
    return list(emulator, "contacts");
}

}  // namespace contacts

}  // namespace qv::test
