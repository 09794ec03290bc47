// The settings file's "key = value" lines, from any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/store/Settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto entries = platform::settings::parseEntries(
        std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& [key, value] : entries) {
        if (key.empty())
            __builtin_trap();  // a key is never empty
    }
    return 0;
}
