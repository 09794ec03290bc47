/*
 * Feeds each fuzzer input to the shared quoted-printable target and always returns 0.
 */
#include "tests/fuzz/MimeFuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qv::fuzz::quotedPrintable(data, size);
    return 0;
}
