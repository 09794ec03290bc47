#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One header of a part: the name as written, the text after the first colon (leading blank
// kept, one trailing semicolon removed) and, when folded "name=value" lines (beginning with a
// tab or a space) followed the header line, those parameters in line order (values as written,
// quotes kept).
struct VZQHeaderRecord {
    std::string name;
    std::string value;
    std::optional<std::vector<std::pair<std::string, std::string>>> properties;
};

// Header names compare ignoring ASCII case, as in mail (RFC 5322 1.2.2, RFC 2045 section 1):
// real mail writes "Content-type" and "CONTENT-TYPE" as well.
struct VZQHeaderNameLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

// Header name -> record; a later header of the same name (in any case) replaces the earlier.
using VZQHeaderTable = std::map<std::string, VZQHeaderRecord, VZQHeaderNameLess>;

// One part of a multipart text: its header table, its body as written and, made on first
// request, its body decoded from the transfer encoding. Immutable but for that cached body,
// so one thread at a time.
class VZQMultipartChunk {
  public:
    // The part in `text` (trimmed first); null, with "unparseable chunk: <trimmed text>" in the
    // system log, when its headers hold no "Content-Type".
    static std::shared_ptr<VZQMultipartChunk> chunkWithString(std::string_view text);
    // The constructor's preconditions: `header` is present and holds "Content-Type"; a
    // violation is an assertion ("Invalid parameter not satisfying: ..."), which stops the call
    // (platform::AssertionFailure) and not the process.
    static std::shared_ptr<VZQMultipartChunk> chunkWithBody(
        std::string body, std::shared_ptr<const VZQHeaderTable> header);
    VZQMultipartChunk(std::string body, std::shared_ptr<const VZQHeaderTable> header);

    // Splits a part at its first empty line ("\n\n"): the header table goes to `header`, the
    // trimmed rest is returned (empty when there is no empty line).
    static std::optional<std::string> parseMultipartString(std::string_view text,
                                                           std::shared_ptr<VZQHeaderTable>& header);
    // The table of a header block; the caller owns it.
    static std::unique_ptr<VZQHeaderTable> newDictionaryOfHeadersFromString(std::string_view block);
    // "name<sep>value": the name untrimmed, the value after the first separator without one
    // trailing semicolon. False, and nothing set, when the line holds no separator.
    static bool parseKeyValueStringFromString(std::string_view line, std::string_view separator,
                                              std::string& attrName, std::string& attrValue);
    static bool parseAttrFromString(std::string_view line, std::string& attrName,
                                    std::string& attrValue);
    static bool parsePropertyFromString(std::string_view line, std::string& propName,
                                        std::string& propValue);
    static std::string stringByTrimmingTrailingSemicolonIfAnyFromString(std::string_view text);

    // The "Content-Type" value in lower case (leading blank and same-line parameters kept).
    std::string contentType() const;
    // The first "boundary" parameter of "Content-Type", without double quotes; none when the
    // header has no such parameter line.
    std::optional<std::string> boundary() const;
    // "Content-Disposition" is exactly " attachment" (any case).
    bool isAttachment() const;
    // The decoded body: quoted-printable or base64 (read as UTF-8) by the transfer encoding,
    // else the body as written. None when the base64 bytes are not UTF-8; then the next call
    // decodes again.
    const std::optional<std::string>& body() const;

    const std::string& originalBody() const { return originalBody_; }
    const VZQHeaderTable& header() const { return *header_; }
    // The record under `name`, or null.
    const VZQHeaderRecord* record(const std::string& name) const;

  private:
    std::string originalBody_;
    std::shared_ptr<const VZQHeaderTable> header_;
    mutable std::optional<std::string> body_;
};
