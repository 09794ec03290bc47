/*
 * Reads the first chunk of a stream as text, using one bounded read and a UTF-8 conversion; `s`
 * only forwards to stringContents.
 */
#include "service/HumanReadable.h"

#include <memory>

#include "platform/text/Text.h"

std::optional<std::string> stringContents(std::istream& stream) {
    if (!stream.good())
        return std::nullopt;
    auto buffer = std::make_unique<char[]>(kStringContentsBufferSize);
    stream.read(buffer.get(), static_cast<std::streamsize>(kStringContentsBufferSize));
    const std::streamsize got = stream.gcount();
    // Only bad() counts as a failure here. A short read sets eof and fail, so a 10-byte stream
    // still yields its 10 bytes.
    if (stream.bad())
        return std::nullopt;
    if (got <= 0)
        return std::string();  // at the end already
    return platform::text::utf8Representation(
        std::string_view(buffer.get(), static_cast<std::size_t>(got)));
}

std::optional<std::string> s(std::istream& stream) {
    return stringContents(stream);
}
