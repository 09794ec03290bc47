#include "platform/base/Json.h"
#include "platform/log/Log.h"
#include "platform/text/Text.h"
#include "service/ServiceJson.h"
#include "service/VZQApiManager.h"
#include "service/VZQDataManager.h"

namespace {

constexpr double kIdsTimeoutSeconds = 50;

}  // namespace

std::optional<nlohmann::json> VZQApiManager::downloadMattersIds() {
    auto request = apiRequest("GET", "matters/ids", kIdsTimeoutSeconds,
                              platform::net::CachePolicy::ReloadIgnoringLocalCache);
    platform::net::Result result = sendSynchronous(request);
    if (result.error || result.data.empty())
        return std::nullopt;
    auto answer = p_readMattersAnswer(result.data);
    // An object is the service's error answer (the real service has no such list and answers
    // 404): the table stays as it is.
    if (!answer || !answer->is_array())
        return std::nullopt;
    dataManager().deleteMattersThatAreNotContainedInArrayIds(*answer);
    return answer;
}

std::optional<nlohmann::json> VZQApiManager::p_readMattersAnswer(const std::string& data) {
    auto answer = platform::json::parse(data);
    if (answer.is_array() || answer.is_object())
        return answer;
    // Bounded like every trace: an answer may be as large as the answer limit.
    const std::optional<std::string> text = platform::text::utf8Representation(data);
    platform::log::write(std::string(29, '=') + "\r\nWRONG MATTERS ANSWER: " +
                         (text ? quorvane::json::traceOfText(*text) : std::string("(null)")));
    return std::nullopt;
}
