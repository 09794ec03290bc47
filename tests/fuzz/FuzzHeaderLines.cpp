/*
 * Feeds each fuzzer input to the shared header-table target and always returns 0.
 */
#include "tests/fuzz/MimeFuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qv::fuzz::headerLines(data, size);
    return 0;
}
