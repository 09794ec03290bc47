// The conversion of a matter search answer into matters, from any bytes read as JSON.
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "service/ServiceJson.h"
#include "service/VZQApiManager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const nlohmann::json answer = nlohmann::json::parse(data, data + size, nullptr, false);
    (void)quorvane::json::traceText(answer);
    if (!answer.is_object())
        return 0;
    auto matters = answer.find("data");
    if (matters != answer.end())
        (void)VZQApiManager::parseMattersFromDictionary(&*matters);
    return 0;
}
