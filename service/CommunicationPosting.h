#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "service/VZQApiManager.h"

// What the filing roads share: reading the parsing service's answer, the record's dates, the
// message object's own members and the posting of a communication.
namespace quorvane::communication {

inline constexpr const char* kCompleted = "Message upload completed.";
inline constexpr const char* kNoSubject = "(no subject)";
// The description of a posting refused for the access token (401) that could not be renewed;
// the filing shows it in its alert "Error occured: %@" and ends.
inline constexpr const char* kSignInExpired = "Your sign-in has expired. Please sign in again.";

// Compact JSON; bytes that are not UTF-8 are replaced instead of throwing.
std::string compact(const nlohmann::json& value);
// A member of the parsed message that is a text; anything else counts as absent.
std::optional<std::string> parsedText(const std::optional<nlohmann::json>& parsed, const char* key);
// The subject to send: the service requires one, so a missing or empty one is "(no subject)".
std::string subjectOrPlaceholder(const std::optional<std::string>& subject);
// The parsed message as bounded trace text, "(null)" without one.
std::string parsedDescription(const std::optional<nlohmann::json>& parsed);
std::time_t wholeSeconds(double seconds);
// The calendar day in the system's current time zone, "yyyy-MM-dd".
std::string localDay(std::time_t when);
// ISO 8601 in UTC, "yyyy-MM-dd'T'HH:mm:ss'Z'".
std::string utcDateTime(std::time_t when);
std::time_t now();
// Sends `selector` only when the receiver answers it, so that a message object of another
// make never stops the worker; nil otherwise.
platform::Value sendIfAnswered(const platform::Value::ObjectRef& receiver,
                               const std::string& selector, const platform::Value::List& args = {});
// The message's own body bytes, as UTF-8 text; none when they are missing or not UTF-8.
std::optional<std::string> ownBody(const platform::Value::ObjectRef& message);
// Posts a communication record to the region's "communications" synchronously on the calling
// thread (nothing is sent without a service address); the failure,
// if any: a transport error, a refusal of the access token that could not be renewed
// (kSignInExpired, "com.quorvane.server", 401), an answer that is not a JSON object or array,
// or an "error" member in the answer (its "message" as the description, "com.quorvane.server",
// -10).
std::optional<platform::Error> postCommunication(const VZQApiManager& client,
                                                 const nlohmann::json& record);

// The record's body: the parsed "body", else the message's own body data, else "[Empty]"
// (with the trace "Parser server returned empty body or smth").
std::string bodyOf(const std::optional<nlohmann::json>& parsed,
                   const platform::Value::ObjectRef& message);
// Posts {"data": data} to the region's "communications". On failure: the trace "Error occurred
// while making new communication" with the description and "request was constructed with:
// <requestTrace>", the alert "Error occured: <description>", and false.
bool postOrReport(const VZQApiManager& client, nlohmann::json data,
                  const std::string& requestTrace);

// What a parsing request gave; exactly one is set, or neither when nothing was sent.
struct ParseOutcome {
    std::optional<nlohmann::json> parsed;
    std::optional<platform::Error> error;
};
// Starts a parsing request through `start` and blocks until its completion has run (at once
// or on another thread); an error is written to the system log as its description.
ParseOutcome awaitParse(const std::function<void(VZQApiManager::ParseCompletion)>& start);

}  // namespace quorvane::communication
