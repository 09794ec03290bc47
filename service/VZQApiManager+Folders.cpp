// The matter's attachment folder: its lookup and its creation on the service.

#include "platform/log/Log.h"
#include "platform/text/Text.h"
#include "service/ServiceJson.h"
#include "service/VZQApiManager.h"
#include "service/VZQLogger.h"

namespace {

constexpr const char* kFolderName = "Email Attachment";

// An absent base (a region without addresses) leaves the address empty: it fails as a
// transport error like any unreachable address.
std::string apiAddress(const VZQApiManager& client, const std::string& relative) {
    auto base = client.baseLink();
    return base ? *base + relative : std::string();
}

}  // namespace

std::optional<nlohmann::json> VZQApiManager::getFolderId(std::int64_t matterID) {
    const std::string address =
        apiAddress(*this, "folders?matter_id=" + std::to_string(matterID) +
                              "&query=" + platform::text::percentEncode(kFolderName));
    ClientAnswer answer = sendThroughHttpClient(clientRequest("GET", address));
    if (answer.error) {
        platform::log::write("Error: " + answer.error->description);
        return std::nullopt;
    }

    std::optional<nlohmann::json> result;
    if (answer.value) {
        const nlohmann::json& value = *answer.value;
        VZQLogger::logArrayOfStrings({"FolderID Check", quorvane::json::traceText(value)});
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
        VZQLogger::logArrayOfStrings({"FolderID is: ", quorvane::json::traceText(*result)});
    return result;
}

std::optional<nlohmann::json> VZQApiManager::createFolder(std::int64_t matterID) {
    const nlohmann::json body = {
        {"data", {{"name", kFolderName}, {"parent", {{"type", "Matter"}, {"id", matterID}}}}}};
    auto text = quorvane::json::compactBody(body);
    if (!text)
        return std::nullopt;

    platform::net::Request request = clientRequest("POST", apiAddress(*this, "folders"));
    request.setHeader("Content-Type", "application/json");
    request.body = std::move(*text);
    ClientAnswer answer = sendThroughHttpClient(std::move(request));
    if (answer.error) {
        platform::log::write("Error: " + answer.error->description);
        return std::nullopt;
    }

    std::optional<nlohmann::json> result;
    if (answer.value && answer.value->is_object()) {
        auto data = answer.value->find("data");
        if (data != answer.value->end() && data->is_object()) {
            auto id = data->find("id");
            if (id != data->end() && !id->is_null())
                result = *id;
        }
    }
    if (result)
        VZQLogger::logArrayOfStrings({"CreatedFolder ID is", quorvane::json::traceText(*result)});
    return result;
}
