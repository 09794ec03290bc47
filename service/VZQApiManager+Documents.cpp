// Document upload: create the document, send its bytes where the service says, mark it
// uploaded. One file at a time, each step waiting for the one before.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "platform/dispatch/Clock.h"
#include "platform/log/Log.h"
#include "platform/runtime/Object.h"
#include "platform/store/Settings.h"
#include "service/AttachmentSource.h"
#include "service/ServiceJson.h"
#include "service/ServiceSettings.h"
#include "service/VZQApiManager.h"

namespace {

constexpr const char* kCreationFields = "id,latest_document_version{uuid,put_url,put_headers}";
constexpr const char* kMarkingFields = "id,latest_document_version{fully_uploaded}";
// The service may time out verifying bytes it holds; its guide says to send the same marking
// again. Tries in all, and the pause between two, in seconds.
constexpr const char* kVerificationTimeout = "UploadTimeoutError";
constexpr int kMarkingTries = 3;
constexpr double kMarkingPause = 2;

// The field lists go into the query with their braces escaped; commas and underscores stay.
std::string escapedFields(const std::string& fields) {
    std::string out;
    for (char c : fields) {
        if (c == '{')
            out += "%7B";
        else if (c == '}')
            out += "%7D";
        else
            out += c;
    }
    return out;
}

// The platform's long form of an error, as the upload's failure line shows it.
std::string fullDescription(const platform::Error& error) {
    return "Error Domain=" + error.domain + " Code=" + std::to_string(error.code) + " \"" +
           error.description + "\"";
}

bool isUnreserved(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isHex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// An absolute address as the service must give one: a scheme, "//" and a host, and only
// characters that may stand in an address (RFC 3986), escapes complete.
bool isValidAddress(const std::string& url) {
    const auto colon = url.find("://");
    if (colon == std::string::npos || colon == 0 ||
        !std::isalpha(static_cast<unsigned char>(url[0])))
        return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(url[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    const std::size_t hostStart = colon + 3;
    const std::size_t hostEnd = url.find_first_of("/?#", hostStart);
    if (hostEnd == hostStart || hostStart >= url.size())
        return false;
    static const std::string kReserved = ":/?#[]@!$&'()*+,;=";
    for (std::size_t i = 0; i < url.size(); ++i) {
        const auto c = static_cast<unsigned char>(url[i]);
        if (c == '%') {
            if (i + 2 >= url.size() || !isHex(url[i + 1]) || !isHex(url[i + 2]))
                return false;
            i += 2;
        } else if (!isUnreserved(c) && kReserved.find(static_cast<char>(c)) == std::string::npos) {
            return false;
        }
    }
    return true;
}

bool isTokenChar(unsigned char c) {
    static const std::string kSymbols = "!#$%&'*+-.^_`|~";
    return std::isalnum(c) || kSymbols.find(static_cast<char>(c)) != std::string::npos;
}

bool holdsControlCharacter(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

// A header name fit for a log line: control characters shown as \xNN.
std::string printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Sets the upload headers that the service returned, in list order (a later one of the same
// name replaces an earlier one). A name or value that could end the header line and start
// another is refused: the service's answer must not be able to add headers of its own making.
void setUploadHeaders(platform::net::Request& request, const nlohmann::json& headers) {
    if (!headers.is_array())
        return;
    for (const auto& entry : headers) {
        if (!entry.is_object())
            continue;
        auto name = entry.find("name");
        auto value = entry.find("value");
        if (name == entry.end() || value == entry.end() || !name->is_string() ||
            !value->is_string()) {
            continue;
        }
        const std::string& n = name->get_ref<const std::string&>();
        const std::string& v = value->get_ref<const std::string&>();
        const bool nameIsToken = !n.empty() && std::all_of(n.begin(), n.end(), [](char c) {
            return isTokenChar(static_cast<unsigned char>(c));
        });
        if (!nameIsToken || holdsControlCharacter(v)) {
            // The value is left out of the line: a signed upload's values are not for the log.
            platform::log::write("Upload header \"" + printable(n) +
                                 "\" not sent: its name or value holds a character that may "
                                 "not stand in a header");
            continue;
        }
        request.setHeader(n, v);
    }
}

std::string asBody(const platform::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

const nlohmann::json* member(const nlohmann::json& object, const char* name) {
    if (!object.is_object())
        return nullptr;
    auto it = object.find(name);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// The three steps for one document. `bytes` is asked once, right before the byte upload;
// `failureValue` names the attachment in the byte upload's failure line.
std::optional<std::string> uploadDocument(VZQApiManager& client, const std::string& name,
                                          const nlohmann::json& folderId,
                                          const std::function<std::string()>& bytes,
                                          const std::function<std::string()>& failureValue) {
    // One look at the settings for the upload's three requests and its address.
    const platform::settings::Snapshot settings;
    auto answer = client.getUploadLink(name, folderId);
    if (!answer)
        return std::nullopt;
    const nlohmann::json* data = member(*answer, "data");
    const nlohmann::json* version = data ? member(*data, "latest_document_version") : nullptr;
    if (!data || !data->is_object() || !version || !version->is_object())
        return std::nullopt;
    const nlohmann::json* putUrl = member(*version, "put_url");
    if (!putUrl || !putUrl->is_string() || !isValidAddress(putUrl->get<std::string>()))
        return std::nullopt;

    // The address is used as the service gave it; no header of our own but the client's.
    platform::net::Request upload =
        client.httpManager().jsonRequest("PUT", putUrl->get<std::string>());
    upload.maxAnswerBytes = quorvane::settings::maxAnswerBytes();
    if (const nlohmann::json* headers = member(*version, "put_headers"))
        setUploadHeaders(upload, *headers);
    upload.body = bytes();
    VZQApiManager::ClientAnswer sent = client.sendThroughHttpClient(std::move(upload));
    if (sent.error) {
        platform::log::write("Error uploading file \"" + failureValue() +
                             "\": " + fullDescription(*sent.error));
    }

    const nlohmann::json* uuid = member(*version, "uuid");
    const nlohmann::json* documentId = member(*data, "id");
    if (!uuid || !documentId)
        return std::nullopt;
    auto marked = client.markAsUploadedWithUUID(*uuid, *documentId);
    if (!marked)
        return std::nullopt;
    auto docs = client.docsBaseLink();
    auto id = quorvane::json::identifierText(*marked);
    if (!docs || !id)
        return std::nullopt;
    return *docs + *id + "/download";
}

// The "type" of the service's error envelope {"error":{"type":..}}, empty without one.
std::string errorType(const std::optional<nlohmann::json>& answer) {
    const nlohmann::json* error = answer ? member(*answer, "error") : nullptr;
    const nlohmann::json* type = error ? member(*error, "type") : nullptr;
    return type && type->is_string() ? type->get<std::string>() : std::string();
}

// The document's answer when the service shows its latest version fully uploaded; none
// otherwise.
std::optional<nlohmann::json> shownMarked(VZQApiManager& client, const std::string& document) {
    auto answer = client.restThroughHttpClient("GET", document);
    const nlohmann::json* data = answer ? member(*answer, "data") : nullptr;
    const nlohmann::json* version = data ? member(*data, "latest_document_version") : nullptr;
    const nlohmann::json* fully = version ? member(*version, "fully_uploaded") : nullptr;
    if (!fully || *fully != true)
        return std::nullopt;
    return answer;
}

// The marking, sent again after a verification time-out; every failed try is logged. A
// verification may end after its time-out was answered, and the service refuses to mark a
// version twice: a try after a time-out that is refused otherwise asks how the document stands.
std::optional<nlohmann::json> sendMarking(VZQApiManager& client, const std::string& id,
                                          const nlohmann::json& body) {
    const std::string document = "documents/" + id + "?fields=" + escapedFields(kMarkingFields);
    for (int attempt = 1;; ++attempt) {
        VZQApiManager::ClientAnswer answer =
            client.restAnswerThroughHttpClient("PATCH", document, &body);
        if (!answer.error)
            return std::move(answer.value);
        platform::log::write("Error: " + answer.error->description);
        const bool timedOut = errorType(answer.value) == kVerificationTimeout;
        if (attempt > 1 && !timedOut)
            return shownMarked(client, document);
        if (attempt == kMarkingTries || !timedOut)
            return std::nullopt;
        platform::clock::sleepFor(kMarkingPause);
    }
}

}  // namespace

std::optional<nlohmann::json> VZQApiManager::getUploadLink(const std::string& name,
                                                           const nlohmann::json& folderId) {
    const nlohmann::json body = {
        {"data", {{"name", name}, {"parent", {{"type", "Folder"}, {"id", folderId}}}}}};
    return restThroughHttpClient("POST", "documents?fields=" + escapedFields(kCreationFields),
                                 &body);
}

std::optional<nlohmann::json> VZQApiManager::markAsUploadedWithUUID(
    const nlohmann::json& uuid, const nlohmann::json& documentId) {
    auto id = quorvane::json::decimalIdentifier(documentId);
    if (!id) {
        platform::log::write("Document not marked as uploaded: its identifier is not a number");
        return std::nullopt;
    }
    const nlohmann::json body = {{"data", {{"uuid", uuid}, {"fully_uploaded", "true"}}}};
    auto answer = sendMarking(*this, *id, body);
    if (!answer)
        return std::nullopt;
    const nlohmann::json* data = member(*answer, "data");
    const nlohmann::json* marked = data ? member(*data, "id") : nullptr;
    if (!marked || !quorvane::json::identifier(*marked))
        return std::nullopt;
    return *marked;
}

std::optional<std::string> VZQApiManager::uploadAttachment(const std::string& attachment,
                                                           std::int64_t /*matterID*/,
                                                           const nlohmann::json& folderId) {
    // The entry has no escapes left: its last component is the file's own name.
    namespace source = quorvane::attachment;
    const std::string name = source::lastPathComponent(attachment);
    // A file that is gone, unreadable, no regular file or too large fails before anything is
    // sent: no empty document is made for it.
    auto path = source::localPath(attachment);
    std::optional<std::string> bytes = path ? source::readWholeFile(*path) : std::nullopt;
    if (!bytes)
        return std::nullopt;
    return uploadDocument(
        *this, name, folderId, [&] { return std::move(*bytes); }, [&] { return attachment; });
}

std::optional<std::string> VZQApiManager::uploadOutgoingAttachment(
    const platform::Value::ObjectRef& attachment, std::int64_t /*matterID*/,
    const nlohmann::json& folderId) {
    if (!attachment)
        return std::nullopt;
    const platform::Value filename = attachment->valueForKey("_filename");
    const std::string* name = filename.text();
    // No document without a name: nothing is sent.
    if (!name)
        return std::nullopt;
    return uploadDocument(
        *this, *name, folderId,
        [&] {
            auto bytes = quorvane::attachment::composeData(attachment);
            return bytes ? asBody(*bytes) : std::string();
        },
        [&] { return quorvane::attachment::objectDescription(attachment); });
}
