#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Value.h"

// Bytes read as UTF-8 text: a new text owned by the caller, or none when the bytes are not
// valid UTF-8. `u` is the short form used where an unexpected answer goes to the log.
std::optional<std::string> UTF8Representation(std::string_view bytes);
std::optional<std::string> UTF8Representation(const platform::Bytes& bytes);

std::optional<std::string> u(std::string_view bytes);
std::optional<std::string> u(const platform::Bytes& bytes);
