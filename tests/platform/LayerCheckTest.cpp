// The layer check of CI, run on a copy of the source folders with one include planted.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;

// One case: the line to add, the file to put it in, and whether the layer script must still pass
// afterwards.
struct Planted {
    const char* name;
    const char* file;  // relative to the copy's root, created or appended to
    const char* include;
    bool passes;
};

class LayerCheckTest : public qv::test::QvTest, public ::testing::WithParamInterface<Planted> {
  protected:
    // Runs the script on root; true when it passes.
    static bool check(const fs::path& root) {
        // The script and root are each put in single quotes, and the output is discarded so that
        // only the exit status decides the result.
        const std::string command = "bash '" + std::string(QV_SOURCE_DIR) +
                                    "/scripts/check-layers.sh' '" + root.string() +
                                    "' >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        // A script killed by a signal is reported here and counts as a failure.
        EXPECT_TRUE(WIFEXITED(status)) << command;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // Copies only the four layer folders into the test's home, so planted lines never touch the
    // real tree.
    fs::path copyOfSources() {
        const fs::path root = home() / "source";
        fs::create_directories(root);
        for (const char* layer : {"platform", "service", "host", "plugin"})
            fs::copy(fs::path(QV_SOURCE_DIR) / layer, root / layer, fs::copy_options::recursive);
        return root;
    }
};

TEST_F(LayerCheckTest, TheRepositoryPasses) {
    EXPECT_TRUE(check(QV_SOURCE_DIR));
}

TEST_P(LayerCheckTest, PlantedInclude) {
    const Planted& planted = GetParam();
    const fs::path root = copyOfSources();
    // Checking the copy first means that a later failure can only come from the planted line.
    ASSERT_TRUE(check(root)) << "the unchanged copy must pass";
    fs::create_directories((root / planted.file).parent_path());
    // The leading newline keeps the include on its own line even when the file lacks a trailing
    // newline, and appending creates the file when it is new.
    std::ofstream(root / planted.file, std::ios::app) << "\n" << planted.include << "\n";
    EXPECT_EQ(check(root), planted.passes) << planted.file << ": " << planted.include;
}

// Expected results: plugin may include service, and service may include platform, but not the
// reverse and not host or tests. Headers may not include glib, curl or POSIX system headers, while
// a source may include curl and a header may include re2. The spaced, angle-bracket directive
// checks that such forms are still caught.
INSTANTIATE_TEST_SUITE_P(
    Cases, LayerCheckTest,
    ::testing::Values(
        Planted{"PlatformSeesService", "platform/log/Log.h", "#include \"service/Matter.h\"",
                false},
        Planted{"PlatformSeesPlugin", "platform/net/Net.cpp", "#include \"plugin/Quorvane.h\"",
                false},
        Planted{"ServiceSeesPlugin", "service/Matter.cpp", "#include \"plugin/Quorvane.h\"", false},
        Planted{"ServiceSeesHost", "service/Matter.h", "#  include <host/MailClient.h>", false},
        Planted{"HostSeesService", "host/MailClient.cpp", "#include \"service/Matter.h\"", false},
        Planted{"PluginSeesHost", "plugin/Quorvane.cpp", "#include \"host/MailClient.h\"", false},
        Planted{"LayerSeesTests", "service/Matter.cpp", "#include \"tests/support/TestHooks.h\"",
                false},
        Planted{"PluginSeesService", "plugin/Quorvane.cpp", "#include \"service/Matter.h\"", true},
        Planted{"ServiceSeesPlatform", "service/Matter.cpp", "#include \"platform/log/Log.h\"",
                true},
        Planted{"NewHeaderInALayer", "service/Extra.h", "#include \"platform/net/Net.h\"", true},
        Planted{"GlibInAHeader", "platform/dispatch/Dispatch.h", "#include <glib.h>", false},
        Planted{"CurlInANewHeader", "platform/net/Extra.h", "#include <curl/curl.h>", false},
        Planted{"PosixInAHeader", "service/Matter.h", "#include <sys/stat.h>", false},
        Planted{"CurlInASource", "platform/net/Net.cpp", "#include <curl/curl.h>", true},
        Planted{"CxxLibraryInAHeader", "service/Matter.h", "#include <re2/re2.h>", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
