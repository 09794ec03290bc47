/*
 * Tests of the process-wide UserDefaults store. Values set through standard() stay in memory until
 * synchronize() writes the whole table as a property list, and resetForTesting() points the store
 * at a path, or at one it picks itself when given an empty path. The fixture's defaults() and
 * file() are shared by every test, so each step's state carries into the next until a reset.
 */
#include "platform/store/UserDefaults.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/log/Log.h"
#include "platform/store/KeyedArchive.h"
#include "platform/store/Plist.h"
#include "tests/support/HostileInputs.h"
#include "tests/support/TestEnvironment.h"

namespace {

using platform::UserDefaults;
using platform::Value;
namespace fs = std::filesystem;
namespace plist = platform::plist;

class UserDefaultsTest : public qv::test::QvTest {
  protected:
    // The path the store is expected to use by default; the first test checks that nothing appears
    // there before synchronize().
    fs::path file() const { return home() / "Library" / "Preferences" / "defaults.plist"; }
    UserDefaults& defaults() { return UserDefaults::standard(); }
};

TEST_F(UserDefaultsTest, ValuesLiveInMemoryUntilSynchronized) {
    EXPECT_EQ(defaults().object("lastUpdate"), std::nullopt);
    const Value archive(platform::keyedarchive::archiveDate(std::nullopt));
    defaults().set("lastUpdate", archive);
    defaults().set("downloading_error", Value(true));
    EXPECT_EQ(defaults().object("lastUpdate"), archive);
    // set() alone leaves the disk untouched.
    EXPECT_FALSE(fs::exists(file()));

    ASSERT_TRUE(defaults().synchronize());
    EXPECT_EQ(plist::readDictionary(file()),
              (Value::Table{{"lastUpdate", archive}, {"downloading_error", Value(true)}}));

    // A fresh start reads what was written.
    defaults().resetForTesting(file());
    EXPECT_EQ(defaults().object("lastUpdate"), archive);
}

TEST_F(UserDefaultsTest, RemoveAndNilTakeTheKeyAway) {
    defaults().set("a", Value(1));
    defaults().set("b", Value(2));
    defaults().remove("a");
    // Setting an empty Value drops the key just as remove() does, so the written dictionary is
    // empty.
    defaults().set("b", Value());
    EXPECT_EQ(defaults().object("a"), std::nullopt);
    EXPECT_EQ(defaults().object("b"), std::nullopt);
    ASSERT_TRUE(defaults().synchronize());
    EXPECT_EQ(plist::readDictionary(file()), Value::Table{});
}

TEST_F(UserDefaultsTest, LoadsLazilyAndKeepsForeignKeys) {
    ASSERT_TRUE(plist::writeFileAtomically(
        file(), Value(Value::Table{{"host key", Value("kept")}, {"n", Value(7)}})));
    // The reset only repoints the store; the file is read when object() first asks. The key this
    // code never set is written back unchanged beside the new "n".
    defaults().resetForTesting(file());
    EXPECT_EQ(defaults().object("n"), Value(7));
    defaults().set("n", Value(8));
    ASSERT_TRUE(defaults().synchronize());
    EXPECT_EQ(plist::readDictionary(file()),
              (Value::Table{{"host key", Value("kept")}, {"n", Value(8)}}));
}

TEST_F(UserDefaultsTest, AFileThatIsNoDictionaryReadsAsEmpty) {
    fs::create_directories(file().parent_path());
    // Unparseable content counts as read and empty, so unlike the next test's cases it may be
    // written over.
    std::ofstream(file()) << "not a property list";
    defaults().resetForTesting(file());
    EXPECT_EQ(defaults().object("anything"), std::nullopt);
    defaults().set("k", Value("v"));
    ASSERT_TRUE(defaults().synchronize());
    EXPECT_EQ(plist::readDictionary(file()), (Value::Table{{"k", Value("v")}}));
}

// A file that is there but was not read keeps its bytes: written over from an empty store, the
// host's own keys in it would be lost. The store still works in memory.
TEST_F(UserDefaultsTest, AFileThatWasNotReadIsNotWrittenOver) {
    const std::string hostKey = plist::toBinary(Value(Value::Table{{"host key", Value("kept")}}));
    // A sparse file of 9u << 20 = 9 437 184 bytes, past the 8 MiB limit, holding a valid binary
    // plist; and a FIFO, whose opening for reading could block.
    const std::pair<const char*, std::function<void(const fs::path&)>> cases[] = {
        {"larger than 8 MiB",
         [&](const fs::path& path) {
             ASSERT_TRUE(qv::test::hostile::writeSparseBinaryPlist(path, hostKey, 9u << 20));
         }},
        {"a named pipe", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
    };
    // What stands at the path: its kind, and a regular file's bytes (a pipe is not opened).
    const auto standing = [&] {
        // symlink_status() reports the entry at the path itself rather than anything it points to.
        const fs::file_type type = fs::symlink_status(file()).type();
        return std::pair(type, type == fs::file_type::regular ? qv::test::hostile::readBytes(file())
                                                              : std::string());
    };
    fs::create_directories(file().parent_path());
    for (const auto& [label, make] : cases) {
        SCOPED_TRACE(label);
        // mkfifo() fails on an existing path, so each case starts from nothing.
        fs::remove(file());
        make(file());
        const auto before = standing();
        defaults().resetForTesting(file());
        const Value archive(platform::keyedarchive::archiveDate(std::nullopt));
        defaults().set("lastUpdate", archive);
        EXPECT_EQ(defaults().object("lastUpdate"), archive);
        // The host's key is absent because the file was never read.
        EXPECT_EQ(defaults().object("host key"), std::nullopt);

        platform::log::Capture log;
        // synchronize() answers false and logs exactly one line, while the value set above stays
        // in memory.
        EXPECT_FALSE(defaults().synchronize());
        EXPECT_EQ(log.lines(), std::vector<std::string>{"The property list \"" + file().string() +
                                                        "\" was not read: it is not written over"});
        // The kind and, for a regular file, the bytes must match what stood there before the
        // reset.
        EXPECT_TRUE(standing() == before) << "written over";
    }
}

TEST_F(UserDefaultsTest, FileComesFromTheEnvironmentElseTheHostsPreferences) {
    const fs::path chosen = home() / "chosen.plist";
    // With an empty path, resetForTesting() lets the store choose its file, and the environment
    // variable comes first.
    setenv("QUORVANE_DEFAULTS_FILE", chosen.c_str(), 1);
    defaults().resetForTesting({});
    defaults().set("k", Value(1));
    EXPECT_TRUE(defaults().synchronize());
    // Unset at once so that the next reset falls back to the host's preferences file.
    unsetenv("QUORVANE_DEFAULTS_FILE");
    EXPECT_TRUE(fs::exists(chosen));

    defaults().resetForTesting({});
    defaults().set("k", Value(2));
    EXPECT_TRUE(defaults().synchronize());
    EXPECT_EQ(
        plist::readDictionary(home() / "Library" / "Preferences" / "com.zq.quorvane.host.plist"),
        (Value::Table{{"k", Value(2)}}));
}

TEST_F(UserDefaultsTest, ConcurrentWritersLoseNothing) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each of the 4 threads sets 200 distinct keys "t.i", giving 800 in all. It synchronizes
        // at i = 0, 50, 100 and 150 while the other threads keep setting.
        threads.emplace_back([this, t] {
            for (int i = 0; i < 200; ++i) {
                defaults().set(std::to_string(t) + "." + std::to_string(i), Value(i));
                if (i % 50 == 0) {
                    EXPECT_TRUE(defaults().synchronize());
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // After join, one last write must hold every key, e.g. "3.199" mapped to 199.
    ASSERT_TRUE(defaults().synchronize());
    const auto table = plist::readDictionary(file());
    ASSERT_TRUE(table);
    EXPECT_EQ(table->size(), 800u);
    EXPECT_EQ(table->at("3.199"), Value(199));
}

}  // namespace
