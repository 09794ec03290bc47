/*
 * Turns one MIME part's text into a header table and a body. `chunkWithString` trims the text,
 * splits it at the first blank line and builds the table: each unfolded line is a "name:value"
 * record, and following lines that begin with a tab or space add "name=value" parameters to it. A
 * part whose table lacks Content-Type gives null. The accessors read the table by name. `body()`
 * decodes the stored body once by its Content-Transfer-Encoding and keeps the result in `body_`.
 */
#include "service/VZQMultipartChunk.h"

#include <algorithm>

#include "platform/dispatch/Assert.h"
#include "platform/log/Log.h"
#include "platform/text/Text.h"
#include "platform/text/Whitespace.h"
#include "service/Utils.h"

namespace {

using platform::text::trimWhitespaceAndNewlines;

constexpr const char* kContentType = "Content-Type";
constexpr const char* kContentDisposition = "Content-Disposition";
constexpr const char* kTransferEncoding = "Content-Transfer-Encoding";

// A later header replaces an earlier one of the same name in any case, its own spelling with it.
void store(VZQHeaderTable& table, VZQHeaderRecord record) {
    // `emplace` never replaces an existing key, so the old entry is erased first, and its spelling
    // of the name goes with it. The name is copied before the record is moved, since both the key
    // and the record need it.
    table.erase(record.name);
    std::string name = record.name;
    table.emplace(std::move(name), std::move(record));
}

}  // namespace

// Orders names ignoring case for ASCII letters only, comparing bytes as unsigned. "Content-Type"
// and "content-type" are equivalent (neither is less), and "ab" sorts before "abc".
bool VZQHeaderNameLess::operator()(std::string_view a, std::string_view b) const {
    auto lower = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        // Only A to Z are folded; bytes 128 and above pass through unchanged.
        return static_cast<unsigned char>(u >= 'A' && u <= 'Z' ? u + ('a' - 'A') : u);
    };
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = lower(a[i]);
        const unsigned char y = lower(b[i]);
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

// Parsing "Content-Type: text/plain\n\nHi" gives the record Content-Type with value " text/plain"
// (its leading blank kept) and the body "Hi".
std::shared_ptr<VZQMultipartChunk> VZQMultipartChunk::chunkWithString(std::string_view text) {
    const std::string_view trimmed = trimWhitespaceAndNewlines(text);
    std::shared_ptr<VZQHeaderTable> header;
    std::optional<std::string> body = parseMultipartString(trimmed, header);
    if (body && header && header->count(kContentType))
        return chunkWithBody(std::move(*body), std::move(header));
    // The piece's length only: mail text never goes to the log.
    platform::log::write("unparseable chunk: " + std::to_string(trimmed.size()) + " bytes");
    return nullptr;
}

std::shared_ptr<VZQMultipartChunk> VZQMultipartChunk::chunkWithBody(
    std::string body, std::shared_ptr<const VZQHeaderTable> header) {
    return std::make_shared<VZQMultipartChunk>(std::move(body), std::move(header));
}

VZQMultipartChunk::VZQMultipartChunk(std::string body, std::shared_ptr<const VZQHeaderTable> header)
    : originalBody_(std::move(body)), header_(std::move(header)) {
    // A caller's mistake: it ends the call, not the process.
    QV_ASSERT(header_, "Invalid parameter not satisfying: header");
    QV_ASSERT(header_->count(kContentType),
              "Invalid parameter not satisfying: header[@\"Content-Type\"]");
}

std::optional<std::string> VZQMultipartChunk::parseMultipartString(
    std::string_view text, std::shared_ptr<VZQHeaderTable>& header) {
    // Only two consecutive line feeds split. Without them, the whole text is the header block and
    // the body is the empty text.
    const std::size_t split = text.find("\n\n");
    const std::string_view block = split == std::string_view::npos ? text : text.substr(0, split);
    header = newDictionaryOfHeadersFromString(block);
    if (split == std::string_view::npos)
        return std::string();
    // The body starts at the blank line; trimming removes those newlines and any trailing
    // whitespace.
    return std::string(trimWhitespaceAndNewlines(text.substr(split)));
}

std::unique_ptr<VZQHeaderTable> VZQMultipartChunk::newDictionaryOfHeadersFromString(
    std::string_view block) {
    auto table = std::make_unique<VZQHeaderTable>();
    // A header line without a colon leaves an unnamed record current: it and the parameter
    // lines after it are dropped. A line that begins with the colon names the empty name.
    std::optional<VZQHeaderRecord> current;
    bool currentNamed = false;
    std::size_t start = 0;
    // `<=` lets a last line without a newline be read. A block ending in a newline yields one
    // extra empty line, which is skipped.
    while (start <= block.size()) {
        std::size_t end = block.find('\n', start);
        if (end == std::string_view::npos)
            end = block.size();
        const std::string_view raw = block.substr(start, end - start);
        start = end + 1;
        const std::string_view line = trimWhitespaceAndNewlines(raw);
        if (line.empty())
            continue;
        // A folded line (RFC 5322 2.2.3) begins with a tab or a space.
        if (raw.front() == '\t' || raw.front() == ' ') {
            std::string name, value;
            // A parameter line needs an "=": "\tboundary=\"abc\";" gives the name "boundary" and
            // the value "\"abc\"". A parameter line without "=" is dropped.
            if (current && currentNamed && parsePropertyFromString(line, name, value)) {
                if (!current->properties)
                    current->properties.emplace();
                current->properties->emplace_back(std::move(name), std::move(value));
            }
            continue;
        }
        // An unfolded line ends the current record, so the record is stored before the next one
        // starts.
        if (current && currentNamed)
            store(*table, std::move(*current));
        current.emplace();
        // The split is at the first colon, so "X: a:b" gives the name "X" and the value " a:b".
        currentNamed = parseAttrFromString(line, current->name, current->value);
    }
    // The last record has no following line to store it, so it is stored here.
    if (current && currentNamed)
        store(*table, std::move(*current));
    return table;
}

// Splits at the separator's first occurrence. The name is kept untrimmed, and the value keeps its
// leading blank but loses one trailing semicolon. An empty separator gives false.
bool VZQMultipartChunk::parseKeyValueStringFromString(std::string_view line,
                                                      std::string_view separator,
                                                      std::string& attrName,
                                                      std::string& attrValue) {
    const std::size_t at = separator.empty() ? std::string_view::npos : line.find(separator);
    if (at == std::string_view::npos)
        return false;
    attrName = std::string(line.substr(0, at));
    attrValue =
        stringByTrimmingTrailingSemicolonIfAnyFromString(line.substr(at + separator.size()));
    return true;
}

bool VZQMultipartChunk::parseAttrFromString(std::string_view line, std::string& attrName,
                                            std::string& attrValue) {
    return parseKeyValueStringFromString(line, ":", attrName, attrValue);
}

bool VZQMultipartChunk::parsePropertyFromString(std::string_view line, std::string& propName,
                                                std::string& propValue) {
    return parseKeyValueStringFromString(line, "=", propName, propValue);
}

// Only one semicolon goes: "a;;" gives "a;".
std::string VZQMultipartChunk::stringByTrimmingTrailingSemicolonIfAnyFromString(
    std::string_view text) {
    if (!text.empty() && text.back() == ';')
        text.remove_suffix(1);
    return std::string(text);
}

const VZQHeaderRecord* VZQMultipartChunk::record(const std::string& name) const {
    auto it = header_->find(name);
    return it == header_->end() ? nullptr : &it->second;
}

// The whole lowercased value is returned, with its leading blank and any text after ";" on the
// same line, e.g. " text/plain".
std::string VZQMultipartChunk::contentType() const {
    const VZQHeaderRecord* type = record(kContentType);
    return type ? platform::text::asciiLower(type->value) : std::string();
}

// Only parameters from folded lines are searched. A boundary written on the Content-Type line
// itself stays inside the value and gives none.
std::optional<std::string> VZQMultipartChunk::boundary() const {
    const VZQHeaderRecord* type = record(kContentType);
    if (!type || !type->properties)
        return std::nullopt;
    for (const auto& [name, value] : *type->properties) {
        // Parameter names ignore case too (RFC 2045 5.1).
        if (platform::text::asciiLower(name) == "boundary")
            return withoutDoubleQuotes(value);
    }
    return std::nullopt;
}

bool VZQMultipartChunk::isAttachment() const {
    const VZQHeaderRecord* disposition = record(kContentDisposition);
    // The leading blank is part of the stored value. "Content-Disposition: attachment;" matches,
    // but "Content-Disposition:attachment" does not.
    return disposition && platform::text::asciiLower(disposition->value) == " attachment";
}

// The result is decoded once and cached; the reference points at the cache. Encoding names are
// matched as lowercased substrings, quoted-printable first. Any other encoding keeps the body as
// it is.
const std::optional<std::string>& VZQMultipartChunk::body() const {
    if (body_)
        return body_;
    const VZQHeaderRecord* encoding = record(kTransferEncoding);
    if (!encoding) {
        body_ = originalBody_;
        return body_;
    }
    const std::string name = platform::text::asciiLower(encoding->value);
    if (name.find("quoted-printable") != std::string::npos) {
        body_ = quotedPrintableDecode(originalBody_);
    } else if (name.find("base64") != std::string::npos) {
        // Bytes that do not decode at all give the empty text.
        body_ = platform::text::utf8Representation(platform::text::base64Decode(originalBody_));
    } else {
        body_ = originalBody_;
    }
    return body_;
}
