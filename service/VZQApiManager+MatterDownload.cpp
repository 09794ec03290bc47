#include <chrono>
#include <ctime>

#include "platform/base/Numbers.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "platform/store/UserDefaults.h"
#include "service/ServiceJson.h"
#include "service/VZQApiManager.h"
#include "service/VZQDataManager.h"

namespace {

constexpr double kPageTimeoutSeconds = 50;
constexpr const char* kDownloadingErrorKey = "downloading_error";

// "yyyy-MM-dd'T'HH:mm:ssZZZZZ" in GMT, whose zone is written "Z".
std::string updatedSinceText(platform::Date date) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// A number as the platform's "%@" writes it: numbers in decimal, texts as they are, nothing as
// "(null)".
std::string formatted(const nlohmann::json* value) {
    if (!value || value->is_null())
        return "(null)";
    if (value->is_string())
        return value->get<std::string>();
    return value->dump();
}

const nlohmann::json* member(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

}  // namespace

void VZQApiManager::downloadMattersAsynchronouslyAndCallSelectorWhenFinished(
    DownloadCallback callback) {
    if (!dataManager().clioToken())
        return;
    setIsDownloadingMatters(true);
    setDownloadCallback(std::move(callback));
    platform::dispatch::globalQueue(platform::dispatch::Priority::Default).async([this] {
        p_downloadMatters();
        setIsDownloadingMatters(false);
        // The loop always gives a list, so the outcome is always true.
        platform::dispatch::mainQueue().async([this] {
            if (auto callback = downloadCallback())
                callback(true);
        });
    });
}

std::vector<Matter> VZQApiManager::p_downloadMatters() {
    std::vector<Matter> collected;
    std::size_t broughtSoFar = 0;
    std::uint64_t offset = 0;
    for (;;) {
        auto page = p_downloadMattersStartingWithOffset(offset);
        if (!page)
            return collected;
        const nlohmann::json* matters = member(*page, "matters");
        if (!matters)
            return collected;
        // Every record stays in memory until the last page: a service that pages on without
        // end must not fill it. Records are counted as the pages bring them, so that pages of
        // records the conversion drops end too.
        const std::size_t brought = matters->is_array() ? matters->size() : 0;
        if (brought > kMostMattersPerDownload - broughtSoFar) {
            platform::log::write("The matter download ends: its pages bring more than " +
                                 std::to_string(kMostMattersPerDownload) + " records");
            return collected;
        }
        broughtSoFar += brought;
        for (Matter& matter : parseMattersFromDictionary(matters))
            collected.push_back(std::move(matter));
        const nlohmann::json* next = member(*page, "next_offset");
        platform::log::write("Loaded " + std::to_string(collected.size()) + " records of " +
                             formatted(member(*page, "total_records")));
        // An offset beyond the integer range reads as none, as a missing one does.
        const std::int64_t nextOffset =
            next ? platform::truncatedInt64(quorvane::json::numericValue(*next).value_or(0))
                       .value_or(0)
                 : 0;
        if (nextOffset <= 0)
            break;
        // A next offset after a page of nothing would be asked without end, one past the other.
        if (brought == 0) {
            platform::log::write("The matter download ends: the page at offset " +
                                 std::to_string(offset) + " brings no record");
            return collected;
        }
        // A service that names the same page again (or an earlier one) would be asked forever.
        if (static_cast<std::uint64_t>(nextOffset) <= offset) {
            platform::log::write("The matter download ends: the next offset " +
                                 std::to_string(nextOffset) + " does not pass the offset " +
                                 std::to_string(offset));
            return collected;
        }
        offset = static_cast<std::uint64_t>(nextOffset);
    }
    dataManager().updateLocalMattersWithArray(collected);
    return collected;
}

std::optional<nlohmann::json> VZQApiManager::p_downloadMattersStartingWithOffset(
    std::uint64_t offset) {
    if (!dataManager().clioToken())
        return std::nullopt;
    std::map<std::string, std::string> params{{"offset", std::to_string(offset)}};
    if (auto since = dataManager().lastUpdate())
        params.emplace("updated_since", updatedSinceText(*since));
    auto request =
        apiRequest("GET", "matters?" + p_stringForDictionaryOfHttpRequestParams(params),
                   kPageTimeoutSeconds, platform::net::CachePolicy::ReloadIgnoringLocalCache);
    platform::net::Result result = sendSynchronous(request);
    if (result.error) {
        auto& defaults = platform::UserDefaults::standard();
        defaults.set(kDownloadingErrorKey,
                     platform::Value(platform::Value::Table{
                         {"domain", platform::Value(result.error->domain)},
                         {"code", platform::Value(result.error->code)},
                         {"description", platform::Value(result.error->description)}}));
        (void)defaults.synchronize();
        return std::nullopt;
    }
    if (result.data.empty())
        return std::nullopt;
    auto answer = p_readMattersAnswer(result.data);
    if (!answer || !answer->is_object())
        return std::nullopt;
    return answer;
}
