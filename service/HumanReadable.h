#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <string>

// Reading an open input stream as text.

inline constexpr std::size_t kStringContentsBufferSize = 100000;

// One read of at most 100000 bytes into a buffer of its own, read as UTF-8; later bytes stay
// in the stream. None when the read fails or the bytes are not UTF-8 (a character cut at the
// limit included). `s` is the same.
std::optional<std::string> stringContents(std::istream& stream);
std::optional<std::string> s(std::istream& stream);
