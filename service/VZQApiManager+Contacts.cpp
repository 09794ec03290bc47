#include <string_view>

#include "platform/log/Log.h"
#include "platform/text/Text.h"
#include "service/VZQApiManager.h"

namespace {

constexpr std::string_view kListSeparator = ", ";

// The text form of an identifier as the service wrote it: a number as its decimal digits.
std::optional<std::string> identifierText(const nlohmann::json& id) {
    if (id.is_string())
        return id.get<std::string>();
    if (id.is_number_integer() || id.is_number_unsigned() || id.is_number_float())
        return id.dump();
    return std::nullopt;
}

// The "id" of the first record of the answer's "data" list. Any top-level JSON value is read;
// everything that is not the expected shape gives none.
std::optional<std::string> firstRecordID(const platform::net::Result& result) {
    if (result.error || result.data.empty())
        return std::nullopt;
    auto answer = nlohmann::json::parse(result.data, nullptr, false);
    if (!answer.is_object())
        return std::nullopt;
    auto data = answer.find("data");
    if (data == answer.end() || !data->is_array() || data->empty())
        return std::nullopt;
    const nlohmann::json& first = data->front();
    if (!first.is_object())
        return std::nullopt;
    auto id = first.find("id");
    if (id == first.end())
        return std::nullopt;
    return identifierText(*id);
}

// "contacts?query=" or "users?query=" with the address as a query component.
platform::net::Request searchRequest(const VZQApiManager& client, const std::string& collection,
                                     const std::string& email) {
    auto request =
        client.apiRequest("GET", collection + "?query=" + platform::text::percentEncode(email), 60,
                          platform::net::CachePolicy::ProtocolDefault);
    request.setHeader("Content-Type", "application/json");
    return request;
}

}  // namespace

std::optional<std::string> VZQApiManager::contactIDForEmail(const std::string& email) const {
    return firstRecordID(sendSynchronous(searchRequest(*this, "contacts", email)));
}

std::optional<std::string> VZQApiManager::userIDForEmail(const std::string& email) const {
    return firstRecordID(sendSynchronous(searchRequest(*this, "users", email)));
}

std::optional<nlohmann::json> VZQApiManager::findSender(
    const std::optional<std::string>& correspondent) const {
    // Nothing to look up: no request at all rather than a search for an empty query.
    if (!correspondent)
        return std::nullopt;
    const std::string& text = *correspondent;
    std::string address = text;
    if (auto open = text.find('<'); open != std::string::npos) {
        // "Name <address>": drop what comes before the first "<" and the text's last
        // character, whatever it is.
        if (open + 1 == text.size())
            return std::nullopt;
        address = text.substr(open + 1, text.size() - open - 2);
    }
    auto id = contactIDForEmail(address);
    if (!id)
        return std::nullopt;
    return nlohmann::json::array({{{"id", *id}, {"type", "Contact"}}});
}

nlohmann::json VZQApiManager::findReseivers(const std::optional<std::string>& addresses) const {
    nlohmann::json receivers = nlohmann::json::array();
    if (!addresses)
        return receivers;
    const std::string& text = *addresses;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(kListSeparator, start);
        std::string piece =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        platform::log::write("finding next receiver");
        if (auto found = findSender(piece)) {
            for (auto& entry : *found)
                receivers.push_back(std::move(entry));
        }
        if (end == std::string::npos)
            break;
        start = end + kListSeparator.size();
    }
    return receivers;
}

std::optional<nlohmann::json> VZQApiManager::makeNewContactWith(const std::string& email) {
    platform::net::Request request = clientRequest("POST", apiAddress("contacts"));
    request.setHeader("Content-Type", "application/json");
    nlohmann::json body = {
        {"data",
         {{"type", "Person"},
          {"last_name", "undefined"},
          {"email_addresses",
           nlohmann::json::array(
               {{{"name", "Other"}, {"address", email}, {"default_email", true}}})}}}};
    try {
        request.body = body.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;  // an address that is not UTF-8 cannot go into the body
    }

    platform::net::Result result = sendSynchronous(request);
    if (result.error || result.data.empty())
        return std::nullopt;
    auto answer = nlohmann::json::parse(result.data, nullptr, false);
    if (!answer.is_object())
        return std::nullopt;
    auto data = answer.find("data");
    if (data == answer.end() || !data->is_object())
        return std::nullopt;
    auto id = data->find("id");
    if (id == data->end())
        return std::nullopt;
    return *id;
}
