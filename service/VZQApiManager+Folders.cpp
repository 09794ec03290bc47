// The matter's attachment folder: its lookup and its creation on the service.

#include "platform/log/Log.h"
#include "platform/text/Text.h"
#include "service/ServiceJson.h"
#include "service/VZQApiManager.h"
#include "service/VZQLogger.h"

namespace {

constexpr const char* kFolderName = "Email Attachment";
constexpr const char* kFolderFields = "id,name";

}  // namespace

std::optional<nlohmann::json> VZQApiManager::getFolderId(std::int64_t matterID) {
    // The service answers only "id" and "etag" unless asked for more: the name is needed to
    // tell the folder from others that the name search also finds.
    auto answer =
        restThroughHttpClient("GET", "folders?matter_id=" + std::to_string(matterID) +
                                         "&query=" + platform::text::percentEncode(kFolderName) +
                                         "&fields=" + platform::text::percentEncode(kFolderFields));
    std::optional<nlohmann::json> result;
    if (answer) {
        const nlohmann::json& value = *answer;
        VZQLogger::logArrayOfStrings([&] {
            return std::vector<std::string>{"FolderID Check", quorvane::json::traceText(value)};
        });
        auto data = value.is_object() ? value.find("data") : value.end();
        // The first folder listed under exactly this name; the service's description
        // promises no count of the records, so none is looked at.
        if (value.is_object() && data != value.end() && data->is_array()) {
            for (const nlohmann::json& folder : *data) {
                if (!folder.is_object())
                    continue;
                auto name = folder.find("name");
                auto id = folder.find("id");
                if (name != folder.end() && *name == kFolderName && id != folder.end() &&
                    quorvane::json::identifier(*id)) {
                    result = *id;
                    break;
                }
            }
        }
    }
    if (result)
        VZQLogger::logArrayOfStrings([&] {
            return std::vector<std::string>{"FolderID is: ", quorvane::json::traceText(*result)};
        });
    return result;
}

std::optional<nlohmann::json> VZQApiManager::createFolder(std::int64_t matterID) {
    const nlohmann::json body = {
        {"data", {{"name", kFolderName}, {"parent", {{"type", "Matter"}, {"id", matterID}}}}}};
    auto answer = restThroughHttpClient("POST", "folders", &body);

    std::optional<nlohmann::json> result;
    if (answer && answer->is_object()) {
        auto data = answer->find("data");
        if (data != answer->end() && data->is_object()) {
            auto id = data->find("id");
            // Made only when the answer names it by an identifier.
            if (id != data->end() && quorvane::json::identifier(*id))
                result = *id;
        }
    }
    if (result)
        VZQLogger::logArrayOfStrings([&] {
            return std::vector<std::string>{"CreatedFolder ID is",
                                            quorvane::json::traceText(*result)};
        });
    return result;
}
