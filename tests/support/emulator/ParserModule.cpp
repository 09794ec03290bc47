// The message-parsing service: POST /document/mac/email with {"content":"<base64>"} and the
// "TID" header. The content is a stored message file (byte-count line, message, property list)
// or a bare message; it is parsed with GMime, a MIME library independent of ours, and answered
// as {"subject","from","to","cc","body","date"}.
//
// State (under Emulator::mutex()): state()["parser"]["tid"] is the TID that the service
// accepts ("pavlomir3852" unless set). Misbehaviour goes through Emulator::addFault on
// ("POST", kParserPath): a Reply with status 500 and any body, or a stall.

#include <cctype>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text/Text.h"
#include "tests/support/Emulator.h"

#ifdef QV_HAVE_GMIME
#include <gmime/gmime.h>
#endif

namespace qv::test {

namespace {

constexpr const char* kParserPath = "/document/mac/email";
constexpr const char* kAcceptedTid = "pavlomir3852";
// Nesting deeper than real mail ever goes is not walked.
constexpr int kMaxDepth = 32;

// The message inside a stored message file: the first line holds its byte count (padded with
// blanks), capped at what the file holds. Anything without such a line is a bare message.
std::string_view messageOf(std::string_view content) {
    const std::size_t lineEnd = content.find('\n');
    if (lineEnd == std::string_view::npos || lineEnd == 0)
        return content;
    std::string_view line = content.substr(0, lineEnd);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.empty() || line.size() > 18)
        return content;
    std::size_t count = 0;
    for (char c : line) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return content;
        count = count * 10 + static_cast<std::size_t>(c - '0');
    }
    std::string_view rest = content.substr(lineEnd + 1);
    return rest.substr(0, std::min(count, rest.size()));
}

#ifdef QV_HAVE_GMIME

template <class T>
struct Unref {
    T* object;
    explicit Unref(T* owned) : object(owned) {}
    Unref(const Unref&) = delete;
    Unref& operator=(const Unref&) = delete;
    ~Unref() {
        if (object)
            g_object_unref(object);
    }
};

struct GFreeText {
    char* text;
    explicit GFreeText(char* owned) : text(owned) {}
    GFreeText(const GFreeText&) = delete;
    GFreeText& operator=(const GFreeText&) = delete;
    ~GFreeText() { g_free(text); }
    std::string value() const { return text ? std::string(text) : std::string(); }
};

// A crude text of an HTML body, for messages without a plain-text part.
std::string withoutTags(std::string_view html) {
    std::string out;
    bool inTag = false;
    for (char c : html) {
        if (c == '<') {
            inTag = true;
        } else if (c == '>') {
            inTag = false;
        } else if (!inTag) {
            out.push_back(c);
        }
    }
    return out;
}

// The first text part of `type`/`subtype` that is not an attachment, decoded to UTF-8.
std::optional<std::string> textPart(GMimeObject* object, const char* subtype, int depth) {
    if (!object || depth > kMaxDepth)
        return std::nullopt;
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        const int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i) {
            if (auto text = textPart(g_mime_multipart_get_part(multipart, i), subtype, depth + 1))
                return text;
        }
        return std::nullopt;
    }
    if (!GMIME_IS_TEXT_PART(object))
        return std::nullopt;
    if (g_mime_part_is_attachment(GMIME_PART(object)))
        return std::nullopt;
    GMimeContentType* type = g_mime_object_get_content_type(object);
    if (!g_mime_content_type_is_type(type, "text", subtype))
        return std::nullopt;
    GFreeText text{g_mime_text_part_get_text(GMIME_TEXT_PART(object))};
    return text.value();
}

std::optional<std::string> addresses(InternetAddressList* list) {
    if (!list || internet_address_list_length(list) == 0)
        return std::nullopt;
    GFreeText text{internet_address_list_to_string(list, nullptr, FALSE)};
    return text.value();
}

std::optional<nlohmann::json> parseMessage(std::string_view bytes) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { g_mime_init(); });
    // One message at a time: the library's shared tables are not worth the risk.
    static std::mutex parsing;
    std::lock_guard lock(parsing);

    GMimeStream* stream =
        g_mime_stream_mem_new_with_buffer(bytes.data(), static_cast<gsize>(bytes.size()));
    Unref<GMimeParser> parser{g_mime_parser_new_with_stream(stream)};
    g_object_unref(stream);
    Unref<GMimeMessage> message{g_mime_parser_construct_message(parser.object, nullptr)};
    if (!message.object)
        return std::nullopt;

    nlohmann::json answer = nlohmann::json::object();
    if (const char* subject = g_mime_message_get_subject(message.object))
        answer["subject"] = subject;
    if (auto from = addresses(g_mime_message_get_from(message.object)))
        answer["from"] = *from;
    if (auto to = addresses(g_mime_message_get_to(message.object)))
        answer["to"] = *to;
    if (auto cc = addresses(g_mime_message_get_cc(message.object)))
        answer["cc"] = *cc;

    GMimeObject* body = g_mime_message_get_mime_part(message.object);
    if (auto plain = textPart(body, "plain", 0))
        answer["body"] = *plain;
    else if (auto html = textPart(body, "html", 0))
        answer["body"] = withoutTags(*html);
    else
        answer["body"] = "";

    if (GDateTime* date = g_mime_message_get_date(message.object)) {
        answer["date"] = "/Date(" + std::to_string(g_date_time_to_unix(date) * 1000) + "+0000)/";
    }
    // Texts that are not UTF-8 (a raw 8-bit header) must not stop the answer's writing.
    for (auto& [key, value] : answer.items()) {
        if (value.is_string() && !platform::text::isValidUtf8(value.get<std::string>()))
            value = "";
    }
    return answer;
}

#else

std::optional<nlohmann::json> parseMessage(std::string_view) {
    return std::nullopt;
}

#endif

Reply parse(const RecordedRequest& request, Emulator& emulator) {
    std::string accepted;
    {
        std::lock_guard lock(emulator.mutex());
        const nlohmann::json& tid = emulator.state()["parser"]["tid"];
        accepted = tid.is_string() ? tid.get<std::string>() : kAcceptedTid;
    }
    if (request.header("TID") != accepted) {
        Reply refused;
        refused.status = 403;
        refused.body = "Forbidden";
        refused.contentType = "text/plain";
        return refused;
    }

    const nlohmann::json body = request.json();
    if (!body.is_object() || !body.contains("content") || !body["content"].is_string())
        return Reply::json({{"error", "no content"}}, 400);
    const std::string content = platform::text::base64Decode(body["content"].get<std::string>());
    if (content.empty())
        return Reply::json({{"error", "empty content"}}, 422);
    std::optional<nlohmann::json> answer = parseMessage(messageOf(content));
    if (!answer)
        return Reply::json({{"error", "the content is not a message"}}, 422);
    return Reply::json(*answer);
}

[[maybe_unused]] const bool registered = Emulator::registerModule(
    "parser", [](Emulator& emulator) { emulator.route("POST", kParserPath, parse); });

}  // namespace

}  // namespace qv::test
