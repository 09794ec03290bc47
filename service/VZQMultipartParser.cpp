#include "service/VZQMultipartParser.h"

#include <cstring>
#include <string>

#include "platform/log/Log.h"
#include "platform/text/Whitespace.h"
#include "service/VZQMultipartChunk.h"

namespace {

// The next occurrence of `needle` at or after `from`; memmem is linear (two-way search).
std::size_t findFrom(std::string_view text, std::string_view needle, std::size_t from) {
    // An empty view may have no data at all, which memmem must not be given.
    if (from > text.size() || text.size() - from < needle.size() || text.empty())
        return std::string_view::npos;
    const void* hit =
        ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data())
               : std::string_view::npos;
}

}  // namespace

void VZQMultipartParser::scan(std::string_view text, std::string_view boundary) {
    const std::string delimiter = "--" + std::string(boundary);
    std::size_t start = 0;
    while (true) {
        const std::size_t hit = findFrom(text, delimiter, start);
        const std::size_t end = hit == std::string_view::npos ? text.size() : hit;
        const std::string_view piece =
            platform::text::trimWhitespaceAndNewlines(text.substr(start, end - start));
        if (!piece.empty() && piece != "--") {
            if (auto chunk = VZQMultipartChunk::chunkWithString(piece)) {
                if (delegate_)
                    delegate_->multipartParser(*this, std::move(chunk));
            } else {
                // The piece's length only: mail text never goes to the log.
                platform::log::write("could not parse chunk: " + std::to_string(piece.size()) +
                                     " bytes");
            }
        }
        if (hit == std::string_view::npos)
            break;
        start = hit + delimiter.size();
    }
    if (delegate_)
        delegate_->multipartParserDidFinish(*this);
}
