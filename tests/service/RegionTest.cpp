/*
 * Tests the client's region setting kept in a preferences property list: which number is read, the
 * service, sign-in, documents and mail-drop addresses and the client credentials each region
 * gives, and how a save writes the file. Region 0 is answered when the file or key is missing or
 * cannot be read, region 1 has addresses of its own, and region 2 has none. Files over 8 MiB are
 * neither read nor written over, and a region change reaches the next request.
 */
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/log/Log.h"
#include "platform/store/Plist.h"
#include "platform/store/Settings.h"
#include "service/ServiceSettings.h"
#include "tests/service/ServiceTestFixture.h"
#include "tests/support/HostileInputs.h"

namespace fs = std::filesystem;
using platform::Value;

namespace {

class RegionTest : public qv::test::ServiceTest {
  protected:
    fs::path prefs() const { return quorvane::settings::preferencesFile(); }
    void writePrefs(Value::Table table) {
        ASSERT_TRUE(platform::plist::writeFileAtomically(prefs(), Value(std::move(table))));
    }
    // A missing or unreadable file reads as an empty table, so comparisons show an empty table
    // instead of failing.
    Value::Table readPrefs() const {
        return platform::plist::readDictionary(prefs()).value_or(Value::Table{});
    }
};

TEST_F(RegionTest, NoFileMeansNorthAmericaAndWritesNothing) {
    // Clearing drops the fixture's overrides, and home is set again so the file stays in the
    // test's directory.
    platform::settings::clearOverridesForTesting();  // the public defaults
    platform::settings::overrideForTesting("home", home().string());
    EXPECT_EQ(client().server(), 0u);
    EXPECT_EQ(client().baseLink(), "https://app.clio.com/api/v4/");
    EXPECT_EQ(client().baseOauthLink(), "https://app.clio.com/");
    EXPECT_EQ(client().docsBaseLink(), "https://app.clio.com/iris/documents/");
    EXPECT_EQ(client().maildropLink(), "maildrop.clio.com");
    // Reading the default region does not create the file.
    EXPECT_FALSE(fs::exists(prefs()));
}

TEST_F(RegionTest, SetServerCreatesTheFileAndSwitchesEveryAddress) {
    platform::settings::clearOverridesForTesting();
    platform::settings::overrideForTesting("home", home().string());
    platform::settings::overrideForTesting("region1.client_id", "eu-id");
    platform::settings::overrideForTesting("region1.client_secret", "eu-secret");
    client().setServer(1);
    // After the save the file holds only the region key.
    EXPECT_EQ(readPrefs(), (Value::Table{{"VZQServer", Value(1)}}));
    EXPECT_EQ(client().server(), 1u);
    EXPECT_EQ(client().baseLink(), "https://eu.app.clio.com/api/v4/");
    EXPECT_EQ(client().baseOauthLink(), "https://eu.app.clio.com/");
    EXPECT_EQ(client().maildropLink(), "eu.maildrop.clio.com");
    EXPECT_EQ(client().clientAccessParams(),
              (std::map<std::string, std::string>{{"client_id", "eu-id"},
                                                  {"client_secret", "eu-secret"}}));
    // No temporary file is left beside the preferences.
    int files = 0;
    // Counts every entry beside the preferences: one entry means only the preferences file is
    // there, with nothing left from the atomic write.
    for ([[maybe_unused]] auto& e : fs::directory_iterator(prefs().parent_path()))
        ++files;
    EXPECT_EQ(files, 1);
}

TEST_F(RegionTest, EuropeShowsDocumentsOnAHostOfItsOwn) {
    platform::settings::overrideForTesting("region1.host", "eu.example.test");
    platform::settings::overrideForTesting("region1.docs_host", "docs.eu.example.test");
    client().setServer(1);
    EXPECT_EQ(client().docsBaseLink(), "https://docs.eu.example.test/iris/documents/");
}

TEST_F(RegionTest, FileWithoutTheKeyGetsRegionZeroAndKeepsOtherKeys) {
    writePrefs({{"Other", Value("kept")}, {"Number", Value(7)}});
    EXPECT_EQ(client().server(), 0u);
    // The missing key reads as 0, and that default is then written into the file next to the other
    // keys, which stay unchanged.
    EXPECT_EQ(
        readPrefs(),
        (Value::Table{{"Other", Value("kept")}, {"Number", Value(7)}, {"VZQServer", Value(0)}}));
}

TEST_F(RegionTest, AnyOtherRegionHasNoAddressAndNoCredential) {
    writePrefs({{"VZQServer", Value(2)}});
    EXPECT_EQ(client().server(), 2u);
    // Region 2 has no addresses and no credentials: each accessor answers nothing, and the
    // parameters are empty.
    EXPECT_FALSE(client().baseLink());
    EXPECT_FALSE(client().baseOauthLink());
    EXPECT_FALSE(client().docsBaseLink());
    EXPECT_FALSE(client().maildropLink());
    EXPECT_FALSE(client().clientIdentifier());
    EXPECT_FALSE(client().clientSecret());
    EXPECT_TRUE(client().clientAccessParams().empty());
}

TEST_F(RegionTest, AFileThatIsNotADictionaryReadsAsZeroAndIsReplacedOnSave) {
    fs::create_directories(prefs().parent_path());
    { std::ofstream(prefs()) << "not a property list"; }
    // Unparseable text reads as region 0, and the save replaces it with a valid list that holds
    // only the key.
    EXPECT_EQ(client().server(), 0u);
    client().setServer(1);
    EXPECT_EQ(readPrefs(), (Value::Table{{"VZQServer", Value(1)}}));
}

// A preferences file far past any real size is refused before it is read: the region it holds
// is not taken, as from a file that cannot be read, and the file is left as it is.
TEST_F(RegionTest, APreferencesFileOfAGibibyteIsRefusedBeforeItIsRead) {
    const std::string europe = platform::plist::toBinary(Value(Value::Table{{"VZQServer", 1}}));
    fs::create_directories(prefs().parent_path());
    // The list at its own size is read normally as region 1.
    ASSERT_TRUE(qv::test::hostile::writeSparseBinaryPlist(prefs(), europe, europe.size()));
    EXPECT_EQ(client().server(), 1u);

    constexpr std::uint64_t kGibibyte = std::uint64_t{1} << 30;
    // The same list is written sparsely out to 1 GiB, so the file reports a gibibyte without
    // storing one.
    ASSERT_TRUE(qv::test::hostile::writeSparseBinaryPlist(prefs(), europe, kGibibyte));
    platform::log::Capture log;
    // Refused by its size before it is read, so region 0 is answered despite the key inside.
    EXPECT_EQ(client().server(), 0u);
    EXPECT_TRUE(log.contains("The property list \"" + prefs().string() +
                             "\" is larger than 8 MiB: it is not read"));
    EXPECT_EQ(fs::file_size(prefs()), kGibibyte);
}

// A preferences file that was not read keeps its bytes: neither the region's save nor the move
// of tokens out of it writes over the keys it could not see.
TEST_F(RegionTest, APreferencesFileThatWasNotReadIsNotWrittenOver) {
    const std::string list = platform::plist::toBinary(Value(Value::Table{
        {"Other", Value("kept")}, {"VZQServer", Value(0)}, {"ClioToken", Value("old")}}));
    fs::create_directories(prefs().parent_path());
    // 9u << 20 is 9 MiB, just over the 8 MiB limit named in the log.
    ASSERT_TRUE(qv::test::hostile::writeSparseBinaryPlist(prefs(), list, 9u << 20));
    const std::string before = qv::test::hostile::readBytes(prefs());
    // The client's start moves tokens out of the file: it reads nothing, so it writes nothing.
    EXPECT_EQ(client().server(), 0u);
    // No token is found, because the file holding the ClioToken key was not read.
    EXPECT_FALSE(data().checkStoredToken());
    const std::string quoted = "The property list \"" + prefs().string() + "\" ";
    platform::log::Capture log;

    client().setServer(1);

    // The save first logs the size refusal from its read and then declines to write.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{quoted + "is larger than 8 MiB: it is not read",
                                        quoted + "was not read: it is not written over"}));
    EXPECT_TRUE(qv::test::hostile::readBytes(prefs()) == before) << "written over";
}

TEST_F(RegionTest, MissingClientCredentialsAreNamedInTheLog) {
    platform::settings::clearOverridesForTesting();
    platform::settings::overrideForTesting("home", home().string());
    platform::log::Capture log;
    EXPECT_TRUE(client().clientAccessParams().empty());
    EXPECT_TRUE(log.contains("Missing setting \"region0.client_id\": the request cannot be made"));
    EXPECT_TRUE(
        log.contains("Missing setting \"region0.client_secret\": the request cannot be made"));
}

// The region is read anew for every request, so the next request goes to the new region.
TEST_F(RegionTest, ARegionChangeTakesEffectAtTheNextRequest) {
    // A second emulator serves region 1 and accepts the same token as the first.
    qv::test::Emulator europe;
    europe.serveRegion(1);
    auto pair = signIn();
    europe.acceptAccessToken(pair.accessToken);

    EXPECT_TRUE(data().isTokenValid());
    client().setServer(1);
    EXPECT_TRUE(data().isTokenValid());

    // Each emulator got one check: the first before setServer(1), the second after it.
    EXPECT_EQ(emulator.count("GET", "/api/v4/users/who_am_i"), 1u);
    EXPECT_EQ(europe.count("GET", "/api/v4/users/who_am_i"), 1u);
}

}  // namespace
