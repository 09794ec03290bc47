/*
 * Gives tests a second, independent reading of MIME messages to compare against, built on GMime
 * when QV_HAVE_GMIME is defined. messageOfStoredFile first cuts a stored file down to its message
 * bytes. readWithGMime then parses those bytes, and shownText and collectAttachments walk the
 * resulting part tree depth first. GMime is initialised once per process. Without GMime,
 * haveMimeReference answers false and readWithGMime gives none.
 */
#include "tests/service/MimeReference.h"

#include <cctype>
#include <mutex>

#ifdef QV_HAVE_GMIME
#include <gmime/gmime.h>
#endif

namespace qv::test {

// The first line must be 1 to 24 bytes of digits, blanks or CR, with at least one digit, or the
// content comes back whole. For example, "5\nhello world" yields "hello", and a count larger than
// the rest is clipped to the rest.
std::string_view messageOfStoredFile(std::string_view content) {
    const std::size_t lineEnd = content.find('\n');
    if (lineEnd == std::string_view::npos || lineEnd == 0 || lineEnd > 24)
        return content;
    std::size_t count = 0;
    bool digits = false;
    for (char c : content.substr(0, lineEnd)) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            count = count * 10 + static_cast<std::size_t>(c - '0');
            digits = true;
        } else if (c != ' ' && c != '\r') {
            return content;
        }
    }
    if (!digits)
        return content;
    std::string_view rest = content.substr(lineEnd + 1);
    return rest.substr(0, std::min(count, rest.size()));
}

#ifdef QV_HAVE_GMIME

namespace {

std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Writes the part's content through its data wrapper into a memory stream and copies the bytes out
// before the stream, which owns the byte array, is released. A part without content gives the
// empty string.
std::string decodedContent(GMimePart* part) {
    GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
    if (!wrapper)
        return {};
    GMimeStream* out = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(wrapper, out);
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
    std::string bytes(reinterpret_cast<const char*>(array->data), array->len);
    g_object_unref(out);
    return bytes;
}

// A single part that is not an attachment and has any text subtype; multiparts and attachments are
// never text leaves.
bool isTextLeaf(GMimeObject* object) {
    if (!GMIME_IS_PART(object) || g_mime_part_is_attachment(GMIME_PART(object)))
        return false;
    return g_mime_content_type_is_type(g_mime_object_get_content_type(object), "text", "*");
}

// The text a reader shows for `object`.
std::optional<std::string> shownText(GMimeObject* object, int depth) {
    // Nesting deeper than 32 levels counts as no text, which bounds the recursion on hostile
    // trees.
    if (depth > 32)
        return std::nullopt;
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        const int n = g_mime_multipart_get_count(multipart);
        const bool alternative = g_mime_content_type_is_type(g_mime_object_get_content_type(object),
                                                             "multipart", "alternative");
        std::optional<std::string> found;
        for (int i = 0; i < n; ++i) {
            GMimeObject* child = g_mime_multipart_get_part(multipart, i);
            // In an alternative, the first text/html leaf wins at once, even over text an earlier
            // child already supplied. For example, alternative(text/plain, text/html) gives the
            // HTML. Elsewhere the first child with any text wins.
            if (alternative && isTextLeaf(child) &&
                g_mime_content_type_is_type(g_mime_object_get_content_type(child), "text", "html"))
                return decodedContent(GMIME_PART(child));
            if (!found)
                found = shownText(child, depth + 1);
        }
        return found;
    }
    if (isTextLeaf(object))
        return decodedContent(GMIME_PART(object));
    return std::nullopt;
}

// Every leaf that is a GMimePart but not a text leaf is appended in document order. Parts that are
// neither multiparts nor GMimeParts are skipped, and the same 32-level limit applies.
void collectAttachments(GMimeObject* object, std::vector<ReferenceAttachment>& out, int depth) {
    if (depth > 32)
        return;
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i)
            collectAttachments(g_mime_multipart_get_part(multipart, i), out, depth + 1);
        return;
    }
    if (!GMIME_IS_PART(object))
        return;
    GMimePart* part = GMIME_PART(object);
    if (isTextLeaf(object))
        return;
    ReferenceAttachment attachment;
    if (const char* name = g_mime_part_get_filename(part))
        attachment.fileName = name;
    // GMime allocates the "type/subtype" string, so it is freed with g_free after being lowered. A
    // null result becomes the empty type.
    char* type = g_mime_content_type_get_mime_type(g_mime_object_get_content_type(object));
    attachment.mimeType = lower(type ? type : "");
    g_free(type);
    attachment.bytes = decodedContent(part);
    out.push_back(std::move(attachment));
}

}  // namespace

bool haveMimeReference() {
    return true;
}

std::optional<ReferenceMessage> readWithGMime(std::string_view bytes) {
    static std::once_flag initialised;
    // call_once makes the initialisation happen once, even when tests call this from several
    // threads.
    std::call_once(initialised, [] { g_mime_init(); });
    GMimeStream* stream =
        g_mime_stream_mem_new_with_buffer(bytes.data(), static_cast<gsize>(bytes.size()));
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    // The parser holds its own reference to the stream, so this one can be dropped now; the same
    // holds for the parser after the message is built.
    g_object_unref(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    if (!message)
        return std::nullopt;
    ReferenceMessage out;
    GMimeObject* body = g_mime_message_get_mime_part(message);
    if (body) {
        out.text = shownText(body, 0);
        collectAttachments(body, out.attachments, 0);
    }
    // Text and attachments were copied into std::strings, so the message can be released before
    // returning.
    g_object_unref(message);
    return out;
}

#else

bool haveMimeReference() {
    return false;
}

std::optional<ReferenceMessage> readWithGMime(std::string_view) {
    return std::nullopt;
}

#endif

}  // namespace qv::test
