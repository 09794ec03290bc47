// Folders: the listing of a matter's folders by name and the creation of a folder under a
// matter or a folder. See FoldersModule.h for the state.

#include "tests/support/emulator/FoldersModule.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "platform/text/Text.h"
#include "tests/support/emulator/Fields.h"

namespace qv::test {

namespace {

// The identifier given to the first folder once the state is created.
constexpr std::int64_t kFirstFolderId = 5001;

// Creates the state on first use, or whenever "folders" is not an object. Every caller holds the
// emulator's mutex around this, since it may write to the shared state.
nlohmann::json& folderState(Emulator& emulator) {
    nlohmann::json& state = emulator.state()["folders"];
    if (!state.is_object())
        state = {{"records", nlohmann::json::array()}, {"next_id", kFirstFolderId}};
    return state;
}

// Takes the whole text or nothing, so "12a", " 12" and "" give none; a leading '-' is accepted.
std::optional<std::int64_t> asInteger(const std::string& text) {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The revision is always 1, since no route changes a folder; id 5001 gives folder-5001-1 in double
// quotes.
std::string etagOf(std::int64_t id) {
    return "\"folder-" + std::to_string(id) + "-1\"";
}

// The caller must hold the emulator's mutex. Identifiers only go up and are never reused, and
// `parent` is stored as given.
std::int64_t addLocked(Emulator& emulator, std::int64_t matterID, const std::string& name,
                       const nlohmann::json& parent) {
    nlohmann::json& state = folderState(emulator);
    const std::int64_t id = state["next_id"].get<std::int64_t>();
    state["next_id"] = id + 1;
    state["records"].push_back(
        {{"id", id}, {"name", name}, {"matter_id", matterID}, {"parent", parent}});
    return id;
}

// The real service matches `query` against the folder name, ignoring case.
Reply list(const RecordedRequest& request, Emulator& emulator) {
    if (!emulator.authorized(request))
        return Emulator::invalidToken();
    std::optional<std::int64_t> matter;
    // Without matter_id every matter's folders are listed; a value that is not a whole integer is
    // refused with 400.
    if (auto text = request.param("matter_id")) {
        matter = asInteger(*text);
        if (!matter)
            return Reply::apiError(400, "ArgumentError", "matter_id must be an integer");
    }
    // An empty query matches every name, since find("") returns 0.
    const std::string query = platform::text::asciiLower(request.param("query").value_or(""));
    static const std::set<std::string> kKnown = {"id", "etag", "name", "parent"};
    static const std::map<std::string, std::set<std::string>> kNested = {
        {"parent", {"id", "etag", "type", "name"}}};
    // Empty defaults are passed because id and etag are added to every record below, whatever
    // `fields` names.
    const fields::Reading reading = fields::read(request, kKnown, kNested, {});
    if (reading.refusal)
        return *reading.refusal;

    // The request is checked before the lock, as those checks read no shared state.
    std::lock_guard lock(emulator.mutex());
    nlohmann::json data = nlohmann::json::array();
    for (const auto& record : folderState(emulator)["records"]) {
        if (matter && record["matter_id"].get<std::int64_t>() != *matter)
            continue;
        // A case-insensitive substring match, in ASCII only.
        if (platform::text::asciiLower(record["name"].get<std::string>()).find(query) ==
            std::string::npos) {
            continue;
        }
        const std::int64_t id = record["id"].get<std::int64_t>();
        // Without `fields` a record has only its identifier and etag.
        const nlohmann::json full = {{"name", record["name"]},
                                     {"parent", {{"id", record["matter_id"]}, {"type", "Matter"}}}};
        // "parent" without braces becomes its id plus a made-up etag. For example, matter 42 gives
        // {"id":42,"etag":"\"42\""}. parent{name} is left empty, because this object has no name.
        nlohmann::json shown = fields::project(full, reading.fields);
        // Set after the projection, so they appear even when `fields` leaves them out.
        shown["id"] = id;
        shown["etag"] = etagOf(id);
        data.push_back(std::move(shown));
    }
    // Like the service's description: paging only, no count of the records.
    return Reply::json(
        {{"data", std::move(data)}, {"meta", {{"paging", nlohmann::json::object()}}}});
}

Reply create(const RecordedRequest& request, Emulator& emulator) {
    if (!emulator.authorized(request))
        return Emulator::invalidToken();
    const nlohmann::json body = request.json();
    // A body that is not an object, or that has no "data", is refused with 422, the same as a
    // "data" that is not an object.
    const nlohmann::json* data =
        body.is_object() && body.contains("data") ? &body["data"] : nullptr;
    if (!data || !data->is_object())
        return Reply::apiError(422, "ArgumentError", "data is missing");
    auto name = data->find("name");
    if (name == data->end() || !name->is_string() || name->get<std::string>().empty())
        return Reply::apiError(422, "ArgumentError", "name can't be blank");
    auto parent = data->find("parent");
    // The id must be an integer, and the type must be present but may be any JSON. A non-string
    // type becomes "" and is refused below.
    if (parent == data->end() || !parent->is_object() || !parent->contains("id") ||
        !(*parent)["id"].is_number_integer() || !parent->contains("type")) {
        return Reply::apiError(422, "ArgumentError", "parent must have a type and an id");
    }
    const std::string type =
        (*parent)["type"].is_string() ? (*parent)["type"].get<std::string>() : "";
    const std::int64_t parentId = (*parent)["id"].get<std::int64_t>();

    // The lock covers both the parent lookup and the new identifier, so a parent folder cannot be
    // missed by a concurrent add.
    std::lock_guard lock(emulator.mutex());
    std::int64_t matterID = 0;
    if (type == "Matter") {
        matterID = parentId;
    } else if (type == "Folder") {
        // Only Folder parents are looked up; a Matter parent's identifier is taken as given,
        // without any check that it exists.
        const auto& records = folderState(emulator)["records"];
        auto it = std::find_if(records.begin(), records.end(), [&](const nlohmann::json& r) {
            return r["id"].get<std::int64_t>() == parentId;
        });
        if (it == records.end())
            return Reply::apiError(404, "NotFoundError", "parent folder not found");
        // A nested folder takes its parent folder's matter, so listing by matter_id finds it too.
        matterID = (*it)["matter_id"].get<std::int64_t>();
    } else {
        return Reply::apiError(422, "ArgumentError", "parent type must be Matter or Folder");
    }
    const std::int64_t id =
        addLocked(emulator, matterID, name->get<std::string>(), {{"type", type}, {"id", parentId}});
    // Answers 201 with only the new identifier and etag.
    return Reply::json({{"data", {{"id", id}, {"etag", etagOf(id)}}}}, 201);
}

// Runs at static initialisation; the routes are attached only when the emulator sets up the
// module.
[[maybe_unused]] const bool g_registered = Emulator::registerModule("folders", [](Emulator& e) {
    e.route("GET", "/api/v4/folders", list);
    e.route("POST", "/api/v4/folders", create);
});

}  // namespace

namespace folders {

// The stored parent is the matter itself, as for a folder posted with type Matter.
std::int64_t add(Emulator& emulator, std::int64_t matterID, const std::string& name) {
    std::lock_guard lock(emulator.mutex());
    return addLocked(emulator, matterID, name, {{"type", "Matter"}, {"id", matterID}});
}

// Copies the records under the lock, so callers get a snapshot that later requests do not change.
std::vector<Folder> all(Emulator& emulator) {
    std::lock_guard lock(emulator.mutex());
    std::vector<Folder> out;
    for (const auto& record : folderState(emulator)["records"]) {
        out.push_back({record["id"].get<std::int64_t>(), record["name"].get<std::string>(),
                       record["matter_id"].get<std::int64_t>()});
    }
    return out;
}

// Locks only through all(); the first folder with the identifier wins.
std::optional<Folder> find(Emulator& emulator, std::int64_t id) {
    for (auto& folder : all(emulator)) {
        if (folder.id == id)
            return folder;
    }
    return std::nullopt;
}

}  // namespace folders

}  // namespace qv::test
