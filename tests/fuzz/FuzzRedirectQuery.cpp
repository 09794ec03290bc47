// The sign-in's reading of a redirect address: its parts, its query table and the strict
// percent-decoding, from any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "service/SignInFlow.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto parts = quorvane::signin::addressParts(text))
        (void)quorvane::signin::queryTable(parts->query);
    (void)quorvane::signin::queryTable(text);
    (void)quorvane::signin::strictPercentDecode(text);
    return 0;
}
