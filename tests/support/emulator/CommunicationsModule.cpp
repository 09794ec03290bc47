// Communications: the posting of an e-mail communication into a matter.

#include "tests/support/emulator/CommunicationsModule.h"

#include <regex>

namespace qv::test {

namespace {

constexpr std::int64_t kFirstCommunicationID = 5'000'001;

nlohmann::json& list(Emulator& emulator, const char* key) {
    nlohmann::json& records = emulator.state()[key];
    if (!records.is_array())
        records = nlohmann::json::array();
    return records;
}

// Matters may be kept as a list of records or as a table keyed by identifier.
bool knownMatter(Emulator& emulator, std::int64_t id) {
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

bool isDateTime(const nlohmann::json& value) {
    static const std::regex form(
        R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2}(\.\d+)?)?(Z|[+-]\d{2}(:?\d{2})?))");
    return value.is_string() && std::regex_match(value.get<std::string>(), form);
}

std::optional<std::string> badCorrespondents(Emulator& emulator, const nlohmann::json& data,
                                             const char* member) {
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
        const char* key = type == "Contact" ? "contacts" : type == "User" ? "users" : nullptr;
        if (!key)
            return std::string(member) + " entries are contacts or users";
        if (!knownRecord(emulator, key, entry["id"]))
            return "No " + type.get<std::string>() + " with id " + entry["id"].dump();
    }
    return std::nullopt;
}

Reply createCommunication(const RecordedRequest& request, Emulator& emulator) {
    if (!emulator.authorized(request))
        return Emulator::invalidToken();
    nlohmann::json body = request.json();
    if (!body.is_object() || !body.contains("data") || !body["data"].is_object())
        return Reply::apiError(422, "ArgumentError", "data is required");
    nlohmann::json data = body["data"];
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

    std::lock_guard lock(emulator.mutex());
    const auto matterID = matter["id"].get<std::int64_t>();
    if (!knownMatter(emulator, matterID))
        return Reply::apiError(404, "RecordNotFound",
                               "No Matter with id " + std::to_string(matterID));
    for (const char* member : {"senders", "receivers"}) {
        if (auto problem = badCorrespondents(emulator, data, member))
            return Reply::apiError(422, "ArgumentError", *problem);
    }
    nlohmann::json& counter = emulator.state()["next_id"]["communications"];
    if (!counter.is_number_integer())
        counter = kFirstCommunicationID;
    const std::int64_t id = counter.get<std::int64_t>();
    counter = id + 1;
    data["id"] = id;
    list(emulator, "communications").push_back(data);
    return Reply::json({{"data", {{"id", id}, {"etag", "\"" + std::to_string(id) + "-0\""}}}}, 201);
}

const bool registered = Emulator::registerModule("communications", [](Emulator& emulator) {
    emulator.route("POST", "/api/v4/communications", createCommunication);
});

}  // namespace

namespace communications {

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

nlohmann::json all(Emulator& emulator) {
    std::lock_guard lock(emulator.mutex());
    return list(emulator, "communications");
}

}  // namespace communications

}  // namespace qv::test
