// Percent-decoding and base64, from any bytes; encodings must decode back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The bytes are viewed in place as text, without a copy; nothing requires them to be UTF-8 or
    // to end in a NUL.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)platform::text::percentDecode(text);
    (void)platform::text::base64Decode(text);
    // Any text, encoded and then decoded, must come back byte for byte; a mismatch traps so that
    // the fuzzer keeps the input.
    if (platform::text::percentDecode(platform::text::percentEncode(text)) != text)
        __builtin_trap();
    // The same round trip for base64, over arbitrary bytes.
    if (platform::text::base64Decode(platform::text::base64Encode(text)) != text)
        __builtin_trap();
    return 0;
}
