// Documents: creation with the upload target of the latest version, the signed byte upload to
// the storage endpoint, and the marking of a version as fully uploaded. See DocumentsModule.h.
//
// State (under Emulator::mutex()), state()["documents"]: "records" by identifier text of
// {"id", "name", "folder_id", "uuid", "fully_uploaded", "key"}; "objects" by storage key of
// {"bytes" (binary), "headers"}; "uploads" by storage key of {"document", "signed" (lower-case
// name -> value), "signature"}; "next_id"; and the options "put_headers",
// "unsigned_put_headers", "accept_marking_without_bytes", "verification_timeouts",
// "verification_marks_late".

#include "tests/support/emulator/DocumentsModule.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <set>

#include "platform/text/Text.h"
#include "tests/support/emulator/Fields.h"

namespace qv::test {

namespace {

// The first document id, unless setNextId sets another before the first create.
constexpr std::int64_t kFirstDocumentId = 9001;
// put_url is origin + this prefix + storage key; store strips the prefix again to find the key.
constexpr const char* kStoragePrefix = "/storage/quorvane-documents/";

// Builds the state the first time it is needed. A "documents" value that is not an object is
// replaced whole. Callers hold emulator.mutex().
nlohmann::json& documentState(Emulator& emulator) {
    nlohmann::json& state = emulator.state()["documents"];
    if (!state.is_object()) {
        state = {{"records", nlohmann::json::object()},
                 {"objects", nlohmann::json::object()},
                 {"uploads", nlohmann::json::object()},
                 {"next_id", kFirstDocumentId}};
    }
    return state;
}

// Looks through state()["folders"]["records"] for a record with this "id". It answers false when
// no folders have been kept.
bool folderExists(Emulator& emulator, std::int64_t id) {
    const nlohmann::json& folders = emulator.state()["folders"];
    if (!folders.is_object() || !folders.contains("records"))
        return false;
    const auto& records = folders["records"];
    return std::any_of(records.begin(), records.end(),
                       [&](const nlohmann::json& r) { return r["id"].get<std::int64_t>() == id; });
}

// The document members the service knows, and the members of a version.
fields::Reading readFields(const RecordedRequest& request) {
    // kDocument lists the top-level names `fields` may use; kVersion lists the names allowed
    // inside latest_document_version.
    static const std::set<std::string> kDocument = {"id", "etag", "name", "parent",
                                                    "latest_document_version"};
    static const std::map<std::string, std::set<std::string>> kVersion = {
        {"latest_document_version",
         {"id", "etag", "uuid", "put_url", "put_headers", "fully_uploaded", "filename", "size"}}};
    return fields::read(request, kDocument, kVersion, {});
}

// Suffixes are matched on the lower-cased name, so "SCAN.PDF" gets application/pdf. Any other
// name, such as "notes.tar", gets application/octet-stream.
std::string contentTypeFor(const std::string& name) {
    static const std::pair<const char*, const char*> kTypes[] = {
        {".pdf", "application/pdf"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".txt", "text/plain"},
        {".doc", "application/msword"},
        {".xls", "application/vnd.ms-excel"}};
    const std::string lower = platform::text::asciiLower(name);
    for (const auto& [suffix, type] : kTypes) {
        if (lower.ends_with(suffix))
            return type;
    }
    return "application/octet-stream";
}

// Stands in for the object store's HMAC: any change of the path or of a signed value changes it.
std::string signatureOf(const std::string& key, const std::map<std::string, std::string>& signed_) {
    std::uint64_t hash = 1469598103934665603ull;
    auto mix = [&](const std::string& text) {
        for (unsigned char c : text) {
            hash ^= c;
            hash *= 1099511628211ull;
        }
        hash ^= 0xff;
        hash *= 1099511628211ull;
    };
    mix("PUT");
    mix(key);
    for (const auto& [name, value] : signed_) {
        mix(name);
        mix(value);
    }
    char text[40];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(hash),
                  static_cast<unsigned long long>(hash * 0x9e3779b97f4a7c15ull));
    return text;
}

// Uses 32 of the 40 digits: digits 12 and 16 are dropped for the fixed "4" and "a". The result has
// the 8-4-4-4-12 layout, 36 characters.
std::string uuidText() {
    const std::string hex = Emulator::randomToken();  // 40 hexadecimal digits
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-4" + hex.substr(13, 3) + "-a" +
           hex.substr(17, 3) + "-" + hex.substr(20, 12);
}

// Joins the names with ";" in the map's sorted order, e.g.
// "content-type;host;x-amz-server-side-encryption".
std::string signedHeaderList(const std::map<std::string, std::string>& signed_) {
    std::string names;
    for (const auto& [name, value] : signed_) {
        if (!names.empty())
            names += ";";
        names += name;
    }
    return names;
}

// Storage answers in XML like an object store, not in the API's JSON error envelope.
Reply storageError(int status, const std::string& code, const std::string& message) {
    Reply reply(status,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + code +
                    "</Code><Message>" + message + "</Message></Error>",
                "application/xml");
    return reply;
}

// Checks run in this order: token, fields, body, name, parent shape, then the folder under the
// lock. An id is drawn only once the folder exists.
Reply create(const RecordedRequest& request, Emulator& emulator) {
    if (!emulator.authorized(request))
        return Emulator::invalidToken();
    const fields::Reading reading = readFields(request);
    if (reading.refusal)
        return *reading.refusal;
    const nlohmann::json body = request.json();
    if (!body.is_object() || !body.contains("data") || !body["data"].is_object())
        return Reply::apiError(422, "ArgumentError", "data is missing");
    const nlohmann::json& data = body["data"];
    if (!data.contains("name") || !data["name"].is_string() ||
        data["name"].get<std::string>().empty()) {
        return Reply::apiError(422, "ArgumentError", "name can't be blank");
    }
    if (!data.contains("parent") || !data["parent"].is_object() ||
        data["parent"].value("type", "") != "Folder" || !data["parent"].contains("id") ||
        !data["parent"]["id"].is_number_integer()) {
        return Reply::apiError(422, "ArgumentError", "parent must be a Folder with an id");
    }
    const std::string name = data["name"].get<std::string>();
    const std::int64_t folderId = data["parent"]["id"].get<std::int64_t>();

    std::lock_guard lock(emulator.mutex());
    if (!folderExists(emulator, folderId))
        return Reply::apiError(404, "NotFoundError", "parent folder not found");
    nlohmann::json& state = documentState(emulator);
    const std::int64_t id = state["next_id"].get<std::int64_t>();
    state["next_id"] = id + 1;
    const std::string uuid = uuidText();
    // For instance "documents/9001/<uuid>". Each create gets its own key, and uploads and objects
    // are indexed by it.
    const std::string key = "documents/" + std::to_string(id) + "/" + uuid;

    // setPutHeaders replaces this whole list. If it sets something other than an array, only
    // "host" is signed; if it sets null, "put_headers" is left out of the answer.
    nlohmann::json putHeaders =
        nlohmann::json::array({{{"name", "x-amz-server-side-encryption"}, {"value", "AES256"}},
                               {{"name", "Content-Type"}, {"value", contentTypeFor(name)}}});
    if (state.contains("put_headers"))
        putHeaders = state["put_headers"];
    // "host" is always signed. Header names are lower-cased as store looks them up, so of two
    // names differing only in case, the later value wins.
    std::map<std::string, std::string> signedValues = {{"host", emulator.hostAndPort()}};
    if (putHeaders.is_array()) {
        for (const auto& header : putHeaders) {
            signedValues[platform::text::asciiLower(header.value("name", ""))] =
                header.value("value", "");
        }
    }
    const std::string signature = signatureOf(key, signedValues);
    // The credential, date and expiry are fixed text. Only the path, the signed names and the
    // signature vary. The names are percent-encoded because they hold ";".
    const std::string putUrl =
        emulator.origin() + kStoragePrefix + key +
        "?X-Amz-Algorithm=AWS4-HMAC-SHA256"
        "&X-Amz-Credential=QVEMULATORKEY%2F20260501%2Fus-east-1%2Fs3%2Faws4_request"
        "&X-Amz-Date=20260501T093000Z&X-Amz-Expires=3600&X-Amz-SignedHeaders=" +
        platform::text::percentEncode(signedHeaderList(signedValues)) +
        "&X-Amz-Signature=" + signature;

    // Records are indexed by the id as text, which is how show and mark look them up from the
    // path.
    state["records"][std::to_string(id)] = {{"id", id},
                                            {"name", name},
                                            {"folder_id", folderId},
                                            {"uuid", uuid},
                                            {"fully_uploaded", false},
                                            {"key", key}};
    // Keeps the signed values and the signature so that store can check a PUT against them.
    state["uploads"][key] = {{"document", id}, {"signed", signedValues}, {"signature", signature}};

    // These are added after signing. They appear in put_headers but store never checks them, so a
    // client may send them or not.
    if (state.contains("unsigned_put_headers") && putHeaders.is_array()) {
        for (const auto& header : state["unsigned_put_headers"])
            putHeaders.push_back(header);
    }
    // The version's id is the document's id.
    nlohmann::json version = {{"uuid", uuid}, {"put_url", putUrl}};
    if (!putHeaders.is_null())
        version["put_headers"] = putHeaders;
    version["id"] = id;
    const nlohmann::json full = {{"name", name},
                                 {"parent", {{"id", folderId}, {"type", "Folder"}}},
                                 {"latest_document_version", std::move(version)}};
    // The etag of document 9001 is "\"document-9001\"". id and etag are always answered, as in the
    // contacts module.
    nlohmann::json answer = fields::project(full, reading.fields);
    answer["id"] = id;
    answer["etag"] = "\"document-" + std::to_string(id) + "\"";
    return Reply::json({{"data", std::move(answer)}}, 201);
}

// No bearer token is checked here; the signature alone admits the upload. A key that create never
// made gets 403 AccessDenied.
Reply store(const RecordedRequest& request, Emulator& emulator) {
    const std::string key = request.path.substr(std::string(kStoragePrefix).size());
    std::lock_guard lock(emulator.mutex());
    nlohmann::json& state = documentState(emulator);
    if (!state["uploads"].contains(key))
        return storageError(403, "AccessDenied", "Access Denied");
    const nlohmann::json& upload = state["uploads"][key];
    std::map<std::string, std::string> received;
    // Each signed name is looked up among the request's headers, and a missing one counts as
    // empty. If a client leaves out Content-Type, the recomputed hash differs and the PUT gets
    // SignatureDoesNotMatch. The query's signature must also equal the stored one.
    for (const auto& [name, value] : upload["signed"].items()) {
        auto sent = request.header(name);
        received[name] = sent.value_or(std::string());
    }
    const std::string sentSignature = request.param("X-Amz-Signature").value_or("");
    if (sentSignature != upload["signature"].get<std::string>() ||
        signatureOf(key, received) != sentSignature) {
        return storageError(403, "SignatureDoesNotMatch",
                            "The request signature we calculated does not match the signature "
                            "you provided. Check your key and signing method.");
    }
    // Every received header is kept as a [name, value] pair for documents::all. Unsigned ones are
    // kept too.
    nlohmann::json headers = nlohmann::json::array();
    for (const auto& [name, value] : request.headers)
        headers.push_back({name, value});
    // A second PUT to the same key replaces the bytes and headers.
    state["objects"][key] = {{"bytes", nlohmann::json::binary(std::vector<std::uint8_t>(
                                           request.body.begin(), request.body.end()))},
                             {"headers", std::move(headers)}};
    // The ETag is a hash of the body, so equal bodies get equal ETags.
    return Reply(200, "", "", {{"ETag", "\"" + signatureOf(key, {{"body", request.body}}) + "\""}});
}

// The document as its latest version stands now.
Reply show(const RecordedRequest& request, Emulator& emulator) {
    if (!emulator.authorized(request))
        return Emulator::invalidToken();
    const fields::Reading reading = readFields(request);
    if (reading.refusal)
        return *reading.refusal;
    const std::string idText = request.recordId();
    std::lock_guard lock(emulator.mutex());
    nlohmann::json& state = documentState(emulator);
    if (!state["records"].contains(idText))
        return Reply::apiError(404, "NotFoundError", "document not found");
    const nlohmann::json& record = state["records"][idText];
    const nlohmann::json full = {{"name", record["name"]},
                                 {"parent", {{"id", record["folder_id"]}, {"type", "Folder"}}},
                                 {"latest_document_version",
                                  {{"id", record["id"]},
                                   {"uuid", record["uuid"]},
                                   {"fully_uploaded", record["fully_uploaded"]}}}};
    nlohmann::json answer = fields::project(full, reading.fields);
    answer["id"] = record["id"];
    answer["etag"] = "\"document-" + idText + "\"";
    return Reply::json({{"data", std::move(answer)}});
}

// The id is looked up before the body is read, so an unknown id is answered 404 even when the body
// is bad. "uuid" must equal the stored one exactly.
Reply mark(const RecordedRequest& request, Emulator& emulator) {
    if (!emulator.authorized(request))
        return Emulator::invalidToken();
    const std::string idText = request.recordId();
    if (auto refusal = readFields(request).refusal)
        return *refusal;
    const nlohmann::json body = request.json();
    std::lock_guard lock(emulator.mutex());
    nlohmann::json& state = documentState(emulator);
    if (!state["records"].contains(idText))
        return Reply::apiError(404, "NotFoundError", "document not found");
    nlohmann::json& record = state["records"][idText];
    if (!body.is_object() || !body.contains("data") || !body["data"].is_object())
        return Reply::apiError(422, "ArgumentError", "data is missing");
    const nlohmann::json& data = body["data"];
    if (!data.contains("uuid") || data["uuid"] != record["uuid"])
        return Reply::apiError(422, "ArgumentError", "uuid does not name the latest version");
    // The official sample sends the text "true", public clients the boolean: both count.
    const bool fully = data.contains("fully_uploaded") &&
                       (data["fully_uploaded"] == "true" || data["fully_uploaded"] == true);
    if (!fully)
        return Reply::apiError(422, "ArgumentError", "fully_uploaded must be true");
    // The service refuses to mark a version twice; its words for it are not published.
    if (record["fully_uploaded"] == true)
        return Reply::apiError(422, "ArgumentError",
                               "The document version is already marked as fully uploaded.");
    // Bytes count as arrived once store has kept an object under this document's key.
    const bool bytesArrived = state["objects"].contains(record["key"].get<std::string>());
    if (!bytesArrived && !state.value("accept_marking_without_bytes", false))
        return Reply::apiError(422, "UploadNotFoundError", "The upload could not be found.");
    // The count goes down by one per refused mark. With 2, the first two marks are refused and the
    // third succeeds. With marks_late, the first refusal already sets the flag, so the retry gets
    // "already marked".
    if (const int timeouts = state.value("verification_timeouts", 0); timeouts > 0) {
        state["verification_timeouts"] = timeouts - 1;
        // A verification that ends after its answer has gone marks the version all the same.
        if (state.value("verification_marks_late", false))
            record["fully_uploaded"] = true;
        return Reply::apiError(
            422, "UploadTimeoutError",
            "A timeout occurred verifying the remote file. Please try the request again.");
    }
    // Only this path and the late timeout set the flag. The answer holds just the id and the flag.
    record["fully_uploaded"] = true;
    return Reply::json(
        {{"data",
          {{"id", record["id"]}, {"latest_document_version", {{"fully_uploaded", true}}}}}});
}

// "*" stands for the rest of the path: the record id in the API routes, the storage key in the PUT
// route.
[[maybe_unused]] const bool g_registered = Emulator::registerModule("documents", [](Emulator& e) {
    e.route("POST", "/api/v4/documents", create);
    e.route("GET", "/api/v4/documents/*", show);
    e.route("PATCH", "/api/v4/documents/*", mark);
    e.route("PUT", std::string(kStoragePrefix) + "*", store);
});

}  // namespace

namespace documents {

// Bytes and headers are filled in only for documents whose PUT was kept. Records are held under id
// text, so they come back in string order ("10000" before "9001"); the sort puts them in numeric
// order.
std::vector<Document> all(Emulator& emulator) {
    std::lock_guard lock(emulator.mutex());
    nlohmann::json& state = documentState(emulator);
    std::vector<Document> out;
    for (const auto& [idText, record] : state["records"].items()) {
        Document document;
        document.id = record["id"].get<std::int64_t>();
        document.name = record["name"].get<std::string>();
        document.folderId = record["folder_id"].get<std::int64_t>();
        document.uuid = record["uuid"].get<std::string>();
        document.fullyUploaded = record["fully_uploaded"].get<bool>();
        const std::string key = record["key"].get<std::string>();
        if (state["objects"].contains(key)) {
            const auto& object = state["objects"][key];
            const auto& bytes = object["bytes"].get_binary();
            document.bytes = std::string(bytes.begin(), bytes.end());
            for (const auto& header : object["headers"])
                document.headers.emplace_back(header[0].get<std::string>(),
                                              header[1].get<std::string>());
        }
        out.push_back(std::move(document));
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return out;
}

// Builds every document through all() to pick one; answers nullopt when no id matches.
std::optional<Document> find(Emulator& emulator, std::int64_t id) {
    for (auto& document : all(emulator)) {
        if (document.id == id)
            return document;
    }
    return std::nullopt;
}

// The next create uses this id. A record whose id is handed out again is replaced.
void setNextId(Emulator& emulator, std::int64_t id) {
    std::lock_guard lock(emulator.mutex());
    documentState(emulator)["next_id"] = id;
}

// Takes effect for documents created after the call; existing uploads keep the values signed at
// creation.
void setPutHeaders(Emulator& emulator, const nlohmann::json& headers) {
    std::lock_guard lock(emulator.mutex());
    documentState(emulator)["put_headers"] = headers;
}

// Used only while the put headers are an array; create appends these after signing.
void setUnsignedPutHeaders(Emulator& emulator, const nlohmann::json& headers) {
    std::lock_guard lock(emulator.mutex());
    documentState(emulator)["unsigned_put_headers"] = headers;
}

// When true, mark passes the check that the bytes have arrived.
void acceptMarkingWithoutBytes(Emulator& emulator, bool accept) {
    std::lock_guard lock(emulator.mutex());
    documentState(emulator)["accept_marking_without_bytes"] = accept;
}

// Sets both options in one step, under one lock.
void timeOutVerifications(Emulator& emulator, int count, bool marksLate) {
    std::lock_guard lock(emulator.mutex());
    documentState(emulator)["verification_timeouts"] = count;
    documentState(emulator)["verification_marks_late"] = marksLate;
}

}  // namespace documents

}  // namespace qv::test
