#include <utility>

#include "platform/base/Json.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "platform/text/Text.h"
#include "service/ServiceJson.h"
#include "service/VZQApiManager.h"
#include "service/VZQDataManager.h"

namespace {

constexpr double kSearchTimeoutSeconds = 50;

// Every member the matter picker or the matter table may come to show. The service answers a
// nested resource named without braces with its "id" and "etag" only: the client's name must
// be asked for.
constexpr const char* kMatterFields =
    "id,client{id,name},display_number,description,status,open_date,close_date,pending_date,"
    "location,"
    "client_reference,responsible_attorney,originating_attorney,practice_area,billable,"
    "maildrop_address,created_at,updated_at,custom_field_values";

// A member of `object`, none when `object` is not an object or the member is missing or null.
const nlohmann::json* member(const nlohmann::json* object, const char* name) {
    if (!object || !object->is_object())
        return nullptr;
    auto it = object->find(name);
    if (it == object->end() || it->is_null())
        return nullptr;
    return &*it;
}

// A text member; a value of another kind counts as missing, like a list or an object would.
std::optional<std::string> textMember(const nlohmann::json* object, const char* name) {
    const nlohmann::json* value = member(object, name);
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

// The identifier as a signed 64-bit integer: 0 when missing or null, as the service leaves a
// matter without one; none when it is there but names no such integer (a fraction, a number
// beyond the range, a text other than plain digits, a list), which must not become matter 0.
std::optional<std::int64_t> identifierMember(const nlohmann::json* object, const char* name) {
    const nlohmann::json* value = member(object, name);
    return value ? quorvane::json::identifier(*value) : 0;
}

// Reads an answer of the search or the next page, on the request's own queue.
void readMattersAnswer(const platform::net::Result& result, const std::string& searchString,
                       const VZQApiManager::MattersCompletion& completion) {
    VZQApiManager::MatterPage page;
    // Not sent for want of an access token: the service would have refused it (401 with a JSON
    // error), which reads as a page without matters, not as a failure to try again.
    if (result.error == VZQDataManager::signInExpiredError()) {
        page.searchString = searchString;
        page.matters.emplace();
        completion(std::move(page));
        return;
    }
    // The status is not looked at: any answer with data is read.
    if (result.error || result.data.empty()) {
        completion({});
        return;
    }
    nlohmann::json answer = platform::json::parse(result.data);
    const nlohmann::json* object = answer.is_object() ? &answer : nullptr;

    page.searchString = searchString;
    const nlohmann::json* data = member(object, "data");
    page.records = data && data->is_array() ? data->size() : 0;
    page.matters = VZQApiManager::parseMattersFromDictionary(data);
    const nlohmann::json* next = member(member(member(object, "meta"), "paging"), "next");
    if (next && next->is_string())
        page.nextPage = next->get<std::string>();
    completion(std::move(page));
}

platform::net::Request searchRequest(const VZQApiManager& client, const std::string& relative) {
    return client.apiRequest("GET", relative, kSearchTimeoutSeconds,
                             platform::net::CachePolicy::ReloadIgnoringLocalCache);
}

}  // namespace

void VZQApiManager::downloadMattersWithSearchString(const std::string& searchString, bool opened,
                                                    MattersCompletion completion) {
    std::map<std::string, std::string> params{{"query", searchString}, {"fields", kMatterFields}};
    if (opened)
        params.emplace("status", "open");
    auto request =
        searchRequest(*this, "matters?" + p_stringForDictionaryOfHttpRequestParams(params));
    sendAsynchronous(std::move(request), [searchString, completion = std::move(completion)](
                                             platform::net::Result result) {
        readMattersAnswer(result, searchString, completion);
    });
}

void VZQApiManager::downloadNextPageMatters(const std::string& nextPage,
                                            const std::string& searchString,
                                            MattersCompletion completion) {
    // The address comes from an answer and the request carries the bearer: it goes nowhere
    // but to the service.
    if (!isServiceAddress(nextPage)) {
        platform::log::write(
            "The next page of the matter search is not asked for: its address is not on the "
            "service's host");
        platform::dispatch::makeSerialQueue()->async([completion = std::move(completion)] {
            MatterPage refused;
            refused.refused = true;
            completion(std::move(refused));
        });
        return;
    }
    auto request = searchRequest(*this, "");
    request.url = nextPage;  // exactly as the service gave it
    sendAsynchronous(std::move(request), [searchString, completion = std::move(completion)](
                                             platform::net::Result result) {
        readMattersAnswer(result, searchString, completion);
    });
}

std::vector<Matter> VZQApiManager::parseMattersFromDictionary(const nlohmann::json* matters) {
    std::vector<Matter> records;
    if (!matters || !matters->is_array())
        return records;
    records.reserve(matters->size());
    for (const nlohmann::json& element : *matters) {
        if (!element.is_object())
            continue;
        std::optional<std::string> email = textMember(&element, "maildrop_address");
        // A matter without a mail-drop address cannot take filed mail.
        if (!email)
            continue;
        Matter matter;
        matter.setClientName(
            textMember(member(&element, "client"), "name").value_or("<Empty client name>"));
        matter.setMatterNumber(
            textMember(&element, "display_number").value_or("<Unknown matter number>"));
        matter.setMatterDescription(
            textMember(&element, "description").value_or("<Empty description>"));
        matter.setEmail(std::move(*email));
        std::optional<std::int64_t> id = identifierMember(&element, "id");
        if (!id) {
            platform::log::write("A matter whose id is not an integer is skipped: " +
                                 quorvane::json::traceText(element.at("id")));
            continue;
        }
        matter.setMatterID(*id);
        matter.setOpen(textMember(&element, "status").value_or("Open") == "Open");
        records.push_back(std::move(matter));
    }
    return records;
}

std::string VZQApiManager::p_stringForDictionaryOfHttpRequestParams(
    const std::map<std::string, std::string>& params) {
    std::string query;
    for (const auto& [name, value] : params) {
        if (!query.empty())
            query += '&';
        query += platform::text::percentEncode(name);
        query += '=';
        query += platform::text::percentEncode(value);
    }
    return query;
}
