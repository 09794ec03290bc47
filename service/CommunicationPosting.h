#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "service/FilingMemory.h"
#include "service/VZQApiManager.h"

// What the filing roads share: reading the parsing service's answer, the record's dates, the
// message object's own members and the posting of a communication.
namespace quorvane::communication {

inline constexpr const char* kCompleted = "Message upload completed.";
inline constexpr const char* kNoSubject = "(no subject)";

// Compact JSON; bytes that are not UTF-8 are replaced instead of throwing.
std::string compact(const nlohmann::json& value);
// `text` as a record written by compact() carries it: each byte that is not UTF-8 replaced.
std::string asPosted(std::string text);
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
// What a posting came to: no error when the service made the record (a 2xx answer whose
// "data" "id" is an identifier, an integer or a text of one). Otherwise the error: a transport
// error, an answer that is not a JSON object or array, the service's error envelope (its "message"
// as the description, "com.quorvane.server", -10) or a status outside 2xx; `uncertain` when the
// answer does not say that the record was not made (no answer, a 5xx, a 2xx without the record).
struct Posting {
    std::optional<platform::Error> error;
    bool uncertain = false;
};
// Posts a communication record to the region's "communications" synchronously on the calling
// thread (nothing is sent without a service address). Once the sign-in has expired it fails
// with VZQDataManager::signInExpiredError() ("Your sign-in has expired. Please sign in again."),
// not uncertain; a refusal of the access token that could be renewed no sooner fails as any
// refusal does, with the service's "error_description".
Posting postCommunication(const VZQApiManager& client, const nlohmann::json& record);

// Whether the service holds an e-mail communication of the matter with the posting's subject
// and body, as they were sent, and its "received_at" (the same instant, however the service
// writes it). The communications list, filtered by matter, type and received date, is read
// kLookupPageSize records a page, following its next pages on the service's host until the
// posting is found or the list ends (a "next" that is absent or null); the body of a record
// with the posting's subject and moment is asked for alone, for at most kLookupBodies records
// (past them the posting counts as not found). The error when a page or such a record could
// not be had, the list runs past kLookupPages pages, or its next page is elsewhere or named by
// anything but a text: in doubt nothing counts as found.
inline constexpr int kLookupPageSize = 200;
inline constexpr int kLookupPages = 50;
inline constexpr int kLookupBodies = 20;
inline constexpr const char* kLookupFields = "id,subject,received_at";
inline constexpr const char* kRecordFields = "id,body";
struct PostedLookup {
    bool exists = false;
    std::optional<platform::Error> error;
};
PostedLookup findPosted(const VZQApiManager& client, std::int64_t matterID,
                        const MessageMemory::Unanswered& posting);

// The record's body: the parsed "body", else the message's own body data, else "[Empty]"
// (with the trace "Parser server returned empty body or smth").
std::string bodyOf(const std::optional<nlohmann::json>& parsed,
                   const platform::Value::ObjectRef& message);
// Posts {"data": data} to the region's "communications". On failure: the trace "Error occurred
// while making new communication" with the description and "request was constructed with:
// <requestTrace>", the alert "Error occured: <description>", and false. With `memory`, a
// message whose earlier posting got no usable answer is posted only when the service does not
// hold that posting already (found, it counts as posted); a posting without a usable answer is
// kept there for the next try.
bool postOrReport(const VZQApiManager& client, nlohmann::json data, const std::string& requestTrace,
                  MessageMemory* memory = nullptr);

// What a parsing request gave; exactly one is set, or neither when nothing was sent.
struct ParseOutcome {
    std::optional<nlohmann::json> parsed;
    std::optional<platform::Error> error;
};
// Starts a parsing request through `start` and blocks until its completion has run (at once
// or on another thread); an error is written to the system log as its description.
ParseOutcome awaitParse(const std::function<void(VZQApiManager::ParseCompletion)>& start);

}  // namespace quorvane::communication
