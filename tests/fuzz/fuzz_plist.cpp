// Property lists (XML and binary) and the keyed archive of a date, from any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/store/KeyedArchive.h"
#include "platform/store/Plist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto value = platform::plist::parse(text))
        (void)platform::plist::toXml(*value);
    (void)platform::keyedarchive::unarchiveDate(platform::Bytes(data, data + size));
    return 0;
}
