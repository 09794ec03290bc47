// The list of the user's matter identifiers: GET matters/ids, a JSON array of the `id` of every
// stored matter. v4 of the real service has no such path; with state()["matterIds"]["real"]
// set, the emulator answers as the service would, 404 with the API error envelope.

#include "tests/support/Emulator.h"

namespace qv::test {

namespace {

Reply matterIds(const RecordedRequest& request, Emulator& emulator) {
    if (!emulator.authorized(request))
        return Emulator::invalidToken();
    std::lock_guard lock(emulator.mutex());
    auto& state = emulator.state();
    if (state["matterIds"].value("real", false))
        return Reply::apiError(404, "RecordNotFound", "The requested resource was not found.");
    nlohmann::json ids = nlohmann::json::array();
    if (state["matters"].is_array()) {
        for (const auto& matter : state["matters"]) {
            if (matter.is_object() && matter.contains("id"))
                ids.push_back(matter["id"]);
        }
    }
    return Reply::json(ids);
}

[[maybe_unused]] const bool registered =
    Emulator::registerModule("MatterIds", [](Emulator& emulator) {
        {
            std::lock_guard lock(emulator.mutex());
            emulator.state()["matterIds"] = {{"real", false}};
        }
        emulator.route("GET", "/api/v4/matters/ids", matterIds);
    });

}  // namespace

}  // namespace qv::test
