// Replays every input kept from the MIME and property-list fuzz targets (crashes they found
// and the bound cases written by hand), so that a fault once found stays mended.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "tests/fuzz/MimeFuzzTargets.h"
#include "tests/support/ParseDeadline.h"

namespace fs = std::filesystem;

namespace {

using Target = void (*)(const std::uint8_t*, std::size_t);

// Reads each file of a target's folder whole, as bytes, and hands it to the target. A crash or an
// assertion in a target fails the run, and SCOPED_TRACE names the file being replayed.
TEST(FuzzRegressionTest, EveryKeptInputRunsThrough) {
    // The kept inputs lie beside the MIME fixtures folder: take its parent, then
    // fuzz/regressions/mime/<target name>.
    const fs::path kept =
        fs::path(QV_MIME_FIXTURES_DIR).parent_path() / "fuzz" / "regressions" / "mime";
    const std::pair<const char*, Target> targets[] = {
        {"HeaderLines", qv::fuzz::headerLines},   {"Splitter", qv::fuzz::splitter},
        {"Separator", qv::fuzz::separator},       {"QuotedPrintable", qv::fuzz::quotedPrintable},
        {"PropertyList", qv::fuzz::propertyList},
    };
    std::size_t replayed = 0;
    qv::test::ParseWatch watch("kept fuzz inputs");
    for (const auto& [name, target] : targets) {
        const fs::path folder = kept / name;
        // A missing folder stops the test instead of letting it pass with nothing replayed.
        ASSERT_TRUE(fs::is_directory(folder)) << folder;
        for (const auto& entry : fs::directory_iterator(folder)) {
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
            SCOPED_TRACE(entry.path().string());
            watch.reading(entry.path().string());
            target(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            ++replayed;
        }
    }
    // With five targets, at least five inputs must have run in all, so a set of empty folders
    // fails.
    EXPECT_GE(replayed, std::size(targets));
}

}  // namespace
