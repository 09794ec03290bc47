/*
 * Wraps the platform's UTF-8 reading under the service's names; every overload returns that
 * function's text, or none.
 */
#include "service/UTF8Representation.h"

#include "platform/text/Text.h"

std::optional<std::string> UTF8Representation(std::string_view bytes) {
    return platform::text::utf8Representation(bytes);
}

std::optional<std::string> UTF8Representation(const platform::Bytes& bytes) {
    // The bytes are viewed in place as characters, without a copy, before the check.
    return UTF8Representation(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<std::string> u(std::string_view bytes) {
    return UTF8Representation(bytes);
}

std::optional<std::string> u(const platform::Bytes& bytes) {
    return UTF8Representation(bytes);
}
