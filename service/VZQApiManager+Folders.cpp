// The matter's attachment folder: its lookup and its creation on the service.

#include "platform/log/Log.h"
#include "platform/text/Text.h"
#include "service/ServiceJson.h"
#include "service/VZQApiManager.h"
#include "service/VZQLogger.h"

namespace {

constexpr const char* kFolderName = "Email Attachment";

}  // namespace

std::optional<nlohmann::json> VZQApiManager::getFolderId(std::int64_t matterID) {
    auto answer =
        restThroughHttpClient("GET", "folders?matter_id=" + std::to_string(matterID) +
                                         "&query=" + platform::text::percentEncode(kFolderName));
    std::optional<nlohmann::json> result;
    if (answer) {
        const nlohmann::json& value = *answer;
        VZQLogger::logArrayOfStrings([&] {
            return std::vector<std::string>{"FolderID Check", quorvane::json::traceText(value)};
        });
        if (value.is_object()) {
            auto meta = value.find("meta");
            auto data = value.find("data");
            std::optional<double> records;
            if (meta != value.end() && meta->is_object()) {
                if (auto it = meta->find("records"); it != meta->end())
                    records = quorvane::json::numericValue(*it);
            }
            // The first record answered is the folder: its name is not compared.
            if (records && *records > 0 && data != value.end() && data->is_array() &&
                !data->empty() && data->front().is_object()) {
                auto id = data->front().find("id");
                if (id != data->front().end() && !id->is_null())
                    result = *id;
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
            if (id != data->end() && !id->is_null())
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
