#pragma once

// The bodies of the MIME and property-list fuzz targets, shared by the libFuzzer programs and
// by the ordinary test that replays every kept input (tests/fuzz/regressions/mime/<target>/).
// Each takes any bytes and must neither crash nor hang; a few cheap invariants are checked
// with __builtin_trap so that the fuzzer reports them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/log/Log.h"
#include "platform/store/Plist.h"
#include "service/Utils.h"
#include "service/VZQAttachmentsSeparator.h"
#include "service/VZQMultipartChunk.h"
#include "service/VZQMultipartParser.h"

namespace qv::fuzz {

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
    return std::string_view(reinterpret_cast<const char*>(data), size);
}

inline void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

inline void headerLines(const std::uint8_t* data, std::size_t size) {
    auto table = VZQMultipartChunk::newDictionaryOfHeadersFromString(asText(data, size));
    for (const auto& [name, record] : *table)
        check(name == record.name);
}

// The first line is the boundary, the rest the text.
inline void splitter(const std::uint8_t* data, std::size_t size) {
    platform::log::Capture quiet;  // the scan's lines carry the whole text
    const std::string_view input = asText(data, size);
    const std::size_t line = input.find('\n');
    const std::string_view boundary = line == std::string_view::npos ? "" : input.substr(0, line);
    const std::string_view text = line == std::string_view::npos ? input : input.substr(line + 1);
    struct Counter : VZQMultipartParserDelegate {
        void multipartParser(VZQMultipartParser&, std::shared_ptr<VZQMultipartChunk> c) override {
            c->body();
            c->boundary();
            c->isAttachment();
            ++chunks;
        }
        void multipartParserDidFinish(VZQMultipartParser&) override { ++finished; }
        void multipartParser(VZQMultipartParser&, const platform::Error&) override {}
        std::size_t chunks = 0;
        int finished = 0;
    } counter;
    VZQMultipartParser parser;
    parser.setDelegate(&counter);
    parser.scan(text, boundary);
    check(counter.finished == 1);
}

inline void separator(const std::uint8_t* data, std::size_t size) {
    platform::log::Capture quiet;
    VZQAttachmentsSeparator separator;
    VZQAttachmentsSeparator::Attachments attachments;
    separator.parseEmail(asText(data, size), attachments);
    for (const auto& attachment : attachments) {
        attachment->attachmentFileName();
        attachment->attachmentData();
        attachment->contentType();
    }
}

inline void quotedPrintable(const std::uint8_t* data, std::size_t size) {
    const std::string decoded = quotedPrintableDecode(asText(data, size));
    // Decoding never lengthens the text: an escape is three characters for one byte.
    check(decoded.size() <= size);
}

inline void propertyList(const std::uint8_t* data, std::size_t size) {
    if (auto value = platform::plist::parse(asText(data, size)))
        platform::plist::toXml(*value);
}

}  // namespace qv::fuzz
