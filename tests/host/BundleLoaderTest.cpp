/*
 * Checks that the mail client refuses a plug-in bundle for each missing or bad piece and explains
 * why. Each case rebuilds the bundle folder in the test's home, with or without an information
 * file, and puts at Contents/MacOS/Lib nothing, a link to the real plug-in library, or a text
 * file. loadBundle must then return false with an error that contains the case's phrase. At the
 * end the journal shows that no case got as far as registering the bundle.
 */
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "host/BundleLoader.h"
#include "host/MailClient.h"
#include "tests/host/HostTest.h"

namespace fs = std::filesystem;
namespace rt = platform::runtime;

namespace {

class BundleLoaderTest : public qv::test::HostTest {
  protected:
    // A bundle folder in the test's home with an information file of `entries` (none: no file).
    fs::path makeBundle(const std::optional<std::map<std::string, std::string>>& entries) {
        // The same path every time, so the test loop removes the old folder before each call.
        fs::path bundle = home() / "Fake.mailbundle";
        fs::create_directories(bundle / "Contents" / "MacOS");
        if (entries) {
            std::ofstream info(bundle / "Contents" / "Info.plist");
            // Every entry is written as a string value, in the map's key order.
            info << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
            for (const auto& [key, value] : *entries)
                info << "<key>" << key << "</key><string>" << value << "</string>";
            info << "</dict></plist>\n";
        }
        return bundle;
    }
};

TEST_F(BundleLoaderTest, EveryMissingPieceIsReportedAndNothingLoads) {
    // The cases that need a working library link to this one, so it must exist or they would fail
    // for the wrong reason.
    const fs::path realLibrary = fs::path(QV_BUNDLE_DIR) / "Contents" / "MacOS" / "Quorvane";
    ASSERT_TRUE(fs::exists(realLibrary)) << realLibrary;
    // None leaves no file at Contents/MacOS/Lib, RealLibrary makes a symlink to the real library
    // there, and NotALibrary writes a text file there.
    enum class Executable { None, RealLibrary, NotALibrary };
    struct Case {
        const char* name;
        std::optional<std::map<std::string, std::string>> info;
        Executable executable;
        // A phrase the reported error must contain, not the whole message.
        const char* error;
    } cases[] = {
        {"no information file", std::nullopt, Executable::RealLibrary,
         "no information property list"},
        {"no executable named",
         std::map<std::string, std::string>{{"NSPrincipalClass", "Quorvane"}},
         Executable::RealLibrary, "CFBundleExecutable missing"},
        {"executable outside the bundle",
         std::map<std::string, std::string>{{"CFBundleExecutable", "../../Quorvane"},
                                            {"NSPrincipalClass", "Quorvane"}},
         Executable::RealLibrary, "not a file name"},
        {"no principal class", std::map<std::string, std::string>{{"CFBundleExecutable", "Lib"}},
         Executable::RealLibrary, "NSPrincipalClass missing"},
        {"library missing",
         std::map<std::string, std::string>{{"CFBundleExecutable", "Lib"},
                                            {"NSPrincipalClass", "Quorvane"}},
         Executable::None, "cannot load"},
        {"not a library",
         std::map<std::string, std::string>{{"CFBundleExecutable", "Lib"},
                                            {"NSPrincipalClass", "Quorvane"}},
         Executable::NotALibrary, "cannot load"},
        {"principal class not defined by the library",
         std::map<std::string, std::string>{{"CFBundleExecutable", "Lib"},
                                            {"NSPrincipalClass", "NoSuchClass"}},
         Executable::RealLibrary, "principal class NoSuchClass is not in the runtime"},
    };
    // One client serves every case, so the journal check after the loop covers all of them.
    host::MailClient client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home() / "Fake.mailbundle");
        fs::path bundle = makeBundle(c.info);
        fs::path lib = bundle / "Contents" / "MacOS" / "Lib";
        if (c.executable == Executable::RealLibrary)
            fs::create_symlink(realLibrary, lib);
        else if (c.executable == Executable::NotALibrary)
            std::ofstream(lib) << "not a library";
        std::string error;
        EXPECT_FALSE(client.loadBundle(bundle, &error));
        // The full error is printed when the phrase is not found.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    // Not even the case with a real library and an unknown principal class registered anything.
    EXPECT_EQ(client.journal().count("registerBundle"), 0u);
}

}  // namespace
