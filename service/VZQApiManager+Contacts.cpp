#include <charconv>
#include <string_view>

#include "platform/base/Json.h"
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

// The member "data" of an answer that is a JSON object; none after a transport error, without
// data, for an answer that is not JSON or not an object, or without the member.
std::optional<nlohmann::json> answerData(const platform::net::Result& result) {
    if (result.error || result.data.empty())
        return std::nullopt;
    auto answer = platform::json::parse(result.data);
    if (!answer.is_object())
        return std::nullopt;
    auto data = answer.find("data");
    if (data == answer.end())
        return std::nullopt;
    return std::move(*data);
}

// The "id" of the first record of the answer's "data" list. Any top-level JSON value is read;
// everything that is not the expected shape gives none.
std::optional<std::string> firstRecordID(const platform::net::Result& result) {
    auto data = answerData(result);
    if (!data || !data->is_array() || data->empty())
        return std::nullopt;
    const nlohmann::json& first = data->front();
    if (!first.is_object())
        return std::nullopt;
    auto id = first.find("id");
    if (id == first.end())
        return std::nullopt;
    return identifierText(*id);
}

// The "id" of the first contact in the answer's "data" list with an e-mail address equal to
// `email`, ignoring case: the service's search also finds addresses that only resemble it, and
// mail must never be attributed to such a contact.
std::optional<std::string> matchingContactID(const platform::net::Result& result,
                                             const std::string& email) {
    auto data = answerData(result);
    if (!data || !data->is_array())
        return std::nullopt;
    const std::string wanted = platform::text::asciiLower(email);
    for (const nlohmann::json& contact : *data) {
        if (!contact.is_object())
            continue;
        auto addresses = contact.find("email_addresses");
        auto id = contact.find("id");
        if (addresses == contact.end() || !addresses->is_array() || id == contact.end())
            continue;
        for (const nlohmann::json& entry : *addresses) {
            auto address = entry.is_object() ? entry.find("address") : entry.end();
            if (entry.is_object() && address != entry.end() && address->is_string() &&
                platform::text::asciiLower(address->get<std::string>()) == wanted) {
                return identifierText(*id);
            }
        }
    }
    return std::nullopt;
}

// "contacts?query=" or "users?query=" with the address as a query component, and `fields` when
// given (the service answers only "id" and "etag" without it).
platform::net::Request searchRequest(const VZQApiManager& client, const std::string& collection,
                                     const std::string& email, const char* fields = nullptr) {
    std::string relative = collection + "?query=" + platform::text::percentEncode(email);
    if (fields)
        relative += "&fields=" + platform::text::percentEncode(fields);
    auto request =
        client.apiRequest("GET", relative, 60, platform::net::CachePolicy::ProtocolDefault);
    request.setHeader("Content-Type", "application/json");
    return request;
}

// A contact reference: the identifier as the JSON integer of the service's schema; none for
// an identifier that is no integer.
std::optional<nlohmann::json> contactReference(const std::string& id) {
    std::int64_t number = 0;
    const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), number);
    if (ec != std::errc() || end != id.data() + id.size())
        return std::nullopt;
    return nlohmann::json{{"id", number}, {"type", "Contact"}};
}

}  // namespace

std::optional<std::string> VZQApiManager::contactIDForEmail(const std::string& email) const {
    return matchingContactID(
        sendSynchronous(searchRequest(*this, "contacts", email, "id,email_addresses{address}")),
        email);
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
    auto reference = id ? contactReference(*id) : std::nullopt;
    if (!reference)
        return std::nullopt;
    return nlohmann::json::array({std::move(*reference)});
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

    auto data = answerData(sendSynchronous(request));
    if (!data || !data->is_object())
        return std::nullopt;
    auto id = data->find("id");
    if (id == data->end())
        return std::nullopt;
    return *id;
}
