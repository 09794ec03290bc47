#include "service/CommunicationPosting.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/base/Json.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "platform/net/Net.h"
#include "platform/runtime/Runtime.h"
#include "platform/text/Text.h"
#include "service/PluginAlert.h"
#include "service/ServiceJson.h"
#include "service/VZQDataManager.h"
#include "service/VZQLogger.h"

namespace quorvane::communication {

namespace {

constexpr const char* kServerErrorDomain = "com.quorvane.server";
constexpr long kServerErrorCode = -10;
constexpr const char* kJsonErrorDomain = "platform.json";
constexpr long kJsonErrorCode = 3840;
constexpr double kPostingTimeout = 50;

}  // namespace

using nlohmann::json;
using platform::Value;

// Mail text may carry bytes that are not UTF-8; the writer replaces them instead of throwing.
std::string compact(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string asPosted(std::string text) {
    if (platform::text::isValidUtf8(text))
        return text;
    return json::parse(compact(json(std::move(text)))).get<std::string>();
}

// A member of the parsed message that is a text; anything else counts as absent.
std::optional<std::string> parsedText(const std::optional<json>& parsed, const char* key) {
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    auto it = parsed->find(key);
    if (it == parsed->end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// The service requires a subject for a new communication (since 2025-08): a message without
// one, or with an empty one, goes in under "(no subject)".
std::string subjectOrPlaceholder(const std::optional<std::string>& subject) {
    return subject && !subject->empty() ? *subject : std::string(kNoSubject);
}

std::string parsedDescription(const std::optional<json>& parsed) {
    return parsed ? quorvane::json::traceText(*parsed) : "(null)";
}

std::time_t wholeSeconds(double seconds) {
    if (!std::isfinite(seconds))
        return 0;
    return static_cast<std::time_t>(std::floor(seconds));
}

// The calendar day in the system's current time zone, "yyyy-MM-dd".
std::string localDay(std::time_t when) {
    tzset();  // the zone may have been changed since the last call
    std::tm parts{};
    localtime_r(&when, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return text;
}

// ISO 8601 in UTC, "yyyy-MM-dd'T'HH:mm:ss'Z'".
std::string utcDateTime(std::time_t when) {
    std::tm parts{};
    gmtime_r(&when, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::time_t now() {
    return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
}

// Sends `selector` only when the message answers it, so that a message object of another
// make never stops the worker.
Value sendIfAnswered(const Value::ObjectRef& receiver, const std::string& selector,
                     const Value::List& args) {
    if (!receiver || !platform::runtime::respondsToSelector(receiver, selector))
        return {};
    return platform::runtime::msgSend(receiver, selector, args);
}

// The message's own body bytes, as UTF-8 text; none when they are missing or not UTF-8.
std::optional<std::string> ownBody(const Value::ObjectRef& message) {
    Value data = sendIfAnswered(
        message, "bodyDataFetchIfNotAvailable:allowPartial:", {Value(true), Value(true)});
    auto bytes = platform::runtime::dataBytes(data);
    if (!bytes)
        return std::nullopt;
    return platform::text::utf8Representation(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

namespace {

platform::Error jsonReadingError() {
    return platform::Error{kJsonErrorDomain, kJsonErrorCode,
                           "The data couldn't be read because it isn't in the correct format."};
}

platform::Error serviceError(const std::string& description) {
    return platform::Error{kServerErrorDomain, kServerErrorCode, description};
}

// An answer of the REST interface read as JSON: the value on a 2xx answer; otherwise the
// error, with the service's message when it sent its error envelope. `uncertain` tells a
// failure that leaves open what the service did (no answer, a server error) from a refusal.
struct ReadAnswer {
    json value;
    std::optional<platform::Error> error;
    bool uncertain = false;
};

ReadAnswer readAnswer(const platform::net::Result& result) {
    ReadAnswer read;
    if (result.error) {
        read.error = result.error;
        read.uncertain = true;
        return read;
    }
    const long status = result.response ? result.response->status : 0;
    const bool success = status >= 200 && status < 300;
    read.uncertain = status >= 500 || success;
    read.value = platform::json::parse(result.data);
    if (!read.value.is_object() && !read.value.is_array()) {
        read.error = jsonReadingError();
        return read;
    }
    if (auto error = read.value.is_object() ? read.value.find("error") : read.value.end();
        error != read.value.end()) {
        if (error->is_object()) {
            auto message = error->find("message");
            if (message != error->end() && message->is_string()) {
                read.error = serviceError(message->get<std::string>());
                return read;
            }
        }
        // The OAuth shape, as a refused access token is answered.
        if (auto description = read.value.find("error_description");
            error->is_string() && description != read.value.end() && description->is_string()) {
            read.error = serviceError(description->get<std::string>());
            return read;
        }
        read.error = serviceError("The service reported an error without a message.");
        return read;
    }
    // A rate limit that outlasted its waits, or any other refusal without the envelope.
    if (!success)
        read.error =
            serviceError("The service answered with status " + std::to_string(status) + ".");
    return read;
}

const json* memberOf(const json& object, const char* name) {
    if (!object.is_object())
        return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// The "data" object of `record`, or null.
const json* dataOf(const json& record) {
    const json* data = memberOf(record, "data");
    return data && data->is_object() ? data : nullptr;
}

std::string textMember(const json& object, const char* name) {
    const json* value = memberOf(object, name);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// Seconds since 1970 of an ISO 8601 date-time in UTC or with an offset; none for other text.
std::optional<std::time_t> instantOf(const std::string& text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute,
                    &second, &used) != 6)
        return std::nullopt;
    std::string_view rest = std::string_view(text).substr(static_cast<std::size_t>(used));
    if (!rest.empty() && rest.front() == '.')  // fractions of a second do not count
        rest.remove_prefix(std::min(rest.find_first_not_of("0123456789", 1), rest.size()));
    long offset = 0;
    if (rest == "Z") {
        offset = 0;
    } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
        const int hours = std::atoi(std::string(rest.substr(1, 2)).c_str());
        const int minutes = std::atoi(std::string(rest.substr(4, 2)).c_str());
        offset = (rest[0] == '-' ? -1 : 1) * (hours * 3600L + minutes * 60L);
    } else {
        return std::nullopt;
    }
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    return timegm(&parts) - offset;
}

bool sameInstant(const std::string& a, const std::string& b) {
    auto first = instantOf(a);
    auto second = instantOf(b);
    return first && second ? *first == *second : a == b;
}

}  // namespace

Posting postCommunication(const VZQApiManager& client, const json& record) {
    // Built now, so that it carries the access token held at this moment.
    platform::net::Request request =
        client.apiRequest("POST", "communications", kPostingTimeout,
                          platform::net::CachePolicy::ReloadIgnoringLocalCache);
    request.setHeader("Content-Type", "application/json");
    request.body = compact(record);

    platform::net::Result result = client.sendSynchronous(request);
    // Not sent for want of an access token, or refused for one that the request path could not
    // renew because the sign-in has expired: no record was made, and none can be now.
    const platform::Error expired = VZQDataManager::signInExpiredError();
    if (result.error == expired ||
        (!result.error && result.response && result.response->status == 401 &&
         client.dataManager().signInHasExpired()))
        return {expired, false};
    ReadAnswer read = readAnswer(result);
    if (read.error)
        return {std::move(read.error), read.uncertain};
    // Made only when the service names the new record by an identifier.
    const json* data = dataOf(read.value);
    const json* id = data ? memberOf(*data, "id") : nullptr;
    if (!id || !quorvane::json::identifier(*id))
        return {serviceError("The service's answer names no communication."), true};
    return {};
}

namespace {

// The body of the service's communication named by `entry`'s "id" as the service holds it:
// none when the entry names no record; the error when it could not be had.
struct HeldBody {
    std::optional<std::string> body;
    std::optional<platform::Error> error;
};

HeldBody heldBody(const VZQApiManager& client, const json& entry) {
    const json* id = memberOf(entry, "id");
    auto digits = id ? quorvane::json::decimalIdentifier(*id) : std::nullopt;
    if (!digits)
        return {};
    ReadAnswer read = readAnswer(client.sendSynchronous(client.apiRequest(
        "GET",
        "communications/" + *digits + "?fields=" + platform::text::percentEncode(kRecordFields),
        kPostingTimeout, platform::net::CachePolicy::ReloadIgnoringLocalCache)));
    if (read.error)
        return {std::nullopt, std::move(read.error)};
    const json* data = dataOf(read.value);
    const json* body = data ? memberOf(*data, "body") : nullptr;
    if (!body || !body->is_string())
        return {};
    return {body->get<std::string>(), std::nullopt};
}

}  // namespace

PostedLookup findPosted(const VZQApiManager& client, std::int64_t matterID,
                        const MessageMemory::Unanswered& posting) {
    using platform::text::percentEncode;
    // The filter keeps the whole day: a busy matter lists more than a page.
    std::string relative =
        "communications?matter_id=" + std::to_string(matterID) +
        "&type=EmailCommunication&received_at=" + percentEncode(posting.receivedAt) +
        "&fields=" + percentEncode(kLookupFields) + "&limit=" + std::to_string(kLookupPageSize);
    std::optional<std::string> next;
    int bodiesAsked = 0;
    for (int page = 1;; ++page) {
        // Built for each page, so that it carries the access token held at that moment.
        platform::net::Request request = client.apiRequest(
            "GET", relative, kPostingTimeout, platform::net::CachePolicy::ReloadIgnoringLocalCache);
        if (next)
            request.url = *next;  // exactly as the service gave it
        ReadAnswer read = readAnswer(client.sendSynchronous(request));
        if (read.error)
            return {false, std::move(read.error)};
        const json* list = memberOf(read.value, "data");
        if (!list || !list->is_array())
            return {false, serviceError("The service's answer lists no communications.")};
        for (const json& entry : *list) {
            if (textMember(entry, "subject") != posting.subject ||
                !sameInstant(textMember(entry, "received_at"), posting.receivedAt))
                continue;
            // Messages of one sync share a second and notices a subject: the body tells them
            // apart. It is asked for each such record alone, so that a page of long bodies
            // never outgrows the largest answer. Past the bound the posting counts as not
            // found: a second record is better than a lost one.
            if (++bodiesAsked > kLookupBodies)
                return {false, std::nullopt};
            HeldBody held = heldBody(client, entry);
            if (held.error)
                return {false, std::move(held.error)};
            if (held.body == posting.body)
                return {true, std::nullopt};
        }
        const json* meta = memberOf(read.value, "meta");
        const json* paging = meta ? memberOf(*meta, "paging") : nullptr;
        const json* address = paging ? memberOf(*paging, "next") : nullptr;
        if (!address || address->is_null())
            return {false, std::nullopt};
        // Not found is not known until the list ends: a next page that cannot be followed, one
        // elsewhere or one past the bound fails the look-up rather than risk a second record.
        if (!address->is_string())
            return {false, serviceError("The service's communications list names its next page "
                                        "by no address.")};
        if (page == kLookupPages)
            return {false, serviceError("The service's communications list runs past " +
                                        std::to_string(kLookupPages) + " pages.")};
        if (!client.isServiceAddress(address->get<std::string>()))
            return {false, serviceError("The next page of the service's communications list "
                                        "is not on the service's host.")};
        next = address->get<std::string>();
    }
}

std::string bodyOf(const std::optional<json>& parsed, const Value::ObjectRef& message) {
    std::optional<std::string> body = parsedText(parsed, "body");
    if (!body || body->empty())
        body = ownBody(message);
    if (!body || body->empty()) {
        VZQLogger::logArrayOfStrings({"Parser server returned empty body or smth",
                                      "response: " + parsedDescription(parsed)});
        body = "[Empty]";
    }
    return std::move(*body);
}

bool postOrReport(const VZQApiManager& client, json data, const std::string& requestTrace,
                  MessageMemory* memory) {
    const MessageMemory::Unanswered posting{asPosted(textMember(data, "subject")),
                                            asPosted(textMember(data, "body")),
                                            textMember(data, "received_at")};
    std::optional<platform::Error> error;
    // An earlier try may have made the record without hearing so: ask before posting again.
    if (memory && memory->unanswered) {
        const json* matter = memberOf(data, "matter");
        const json* id = matter ? memberOf(*matter, "id") : nullptr;
        PostedLookup lookup = id && id->is_number_integer()
                                  ? findPosted(client, id->get<std::int64_t>(), *memory->unanswered)
                                  : PostedLookup{};
        if (lookup.exists) {
            memory->unanswered.reset();
            return true;
        }
        error = std::move(lookup.error);
    }
    if (!error) {
        Posting posted = postCommunication(client, json{{"data", std::move(data)}});
        if (!posted.error) {
            if (memory)
                memory->unanswered.reset();
            return true;
        }
        if (memory && posted.uncertain)
            memory->unanswered = posting;
        error = std::move(posted.error);
    }
    VZQLogger::logArrayOfStrings({"Error occurred while making new communication",
                                  error->description,
                                  "request was constructed with: " + requestTrace});
    quorvane::showPluginAlert("Error occured: " + error->description);
    return false;
}

ParseOutcome awaitParse(const std::function<void(VZQApiManager::ParseCompletion)>& start) {
    // The completion runs at once or on another thread; the group orders its writes before
    // the reads after the wait. This thread waits anyway, so the session's data task completes
    // on it: no thread is woken to run the completion and then to wake this one.
    auto outcome = std::make_shared<ParseOutcome>();
    auto group = std::make_shared<platform::dispatch::Group>();
    const platform::net::URLSession::CallerWaits waits;
    group->enter();
    start([outcome, group](std::optional<json> parsed, std::optional<platform::Error> error) {
        if (error) {
            platform::log::write(error->description);
            outcome->error = std::move(error);
        } else {
            outcome->parsed = std::move(parsed);
        }
        group->leave();
    });
    group->wait();
    return std::move(*outcome);
}

}  // namespace quorvane::communication
