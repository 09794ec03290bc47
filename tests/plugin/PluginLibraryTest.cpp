#include <dlfcn.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/runtime/Runtime.h"
#include "plugin/PluginClasses.h"
#include "tests/host/HostTest.h"

namespace fs = std::filesystem;
namespace rt = platform::runtime;

namespace {

class PluginLibraryTest : public qv::test::HostTest {};

// The tests link the plug-in library itself; its classes join the runtime only with the bundle,
// whose entry also tells the library where its resources are.
TEST_F(PluginLibraryTest, TheBundlesEntryDefinesTheClassesAndNamesTheBundle) {
    auto library = fs::path(QV_BUNDLE_DIR) / "Contents" / "MacOS" / "Quorvane";
    ASSERT_TRUE(dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL)) << dlerror();
    for (const char* name : {"Quorvane", "VZQMessageViewer", "VZQComposeViewController"})
        EXPECT_TRUE(rt::NSClassFromString(name)) << name;
    EXPECT_EQ(fs::canonical(quorvane::pluginBundle().bundlePath()), fs::canonical(QV_BUNDLE_DIR));
    EXPECT_TRUE(fs::is_directory(quorvane::pluginBundle().resourcePath()));
}

}  // namespace
