// The conversion of a matter search answer into matters, from any bytes read as JSON.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/base/Json.h"
#include "service/ServiceJson.h"
#include "service/VZQApiManager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const nlohmann::json answer =
        platform::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    (void)quorvane::json::traceText(answer);
    if (!answer.is_object())
        return 0;
    auto matters = answer.find("data");
    if (matters != answer.end())
        (void)VZQApiManager::parseMattersFromDictionary(&*matters);
    return 0;
}
