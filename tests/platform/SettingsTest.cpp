/*
 * Tests settings lookup from the settings file, the environment and test overrides. Each test
 * points the settings-path variable at a file under its own home(), writes the file, then calls
 * find or get. The tests cover the line format, the order of precedence (override, then
 * environment, then file), when the file is looked at and read again, and how a Snapshot holds one
 * look at the file across nested scopes. SetUp and TearDown save and put back the path variable
 * and unset every variable a test exported.
 */
#include "platform/store/Settings.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;
namespace settings = platform::settings;

// Each test gets a settings file of its own and leaves the environment as it found it.
class SettingsTest : public qv::test::QvTest {
  protected:
    void SetUp() override {
        QvTest::SetUp();
        // Saved so TearDown can put back a value set before the test.
        if (const char* previous = std::getenv("QUORVANE_SETTINGS"))
            previous_ = previous;
        // The file does not exist until a test calls write, which MissingFileIsEmpty relies on.
        file_ = home() / "settings.conf";
        setenv("QUORVANE_SETTINGS", file_.c_str(), 1);
    }
    void TearDown() override {
        // Removes each variable set through exportVariable.
        for (const auto& name : exported_)
            unsetenv(name.c_str());
        if (previous_)
            setenv("QUORVANE_SETTINGS", previous_->c_str(), 1);
        QvTest::TearDown();
    }
    // Binary mode writes the bytes as given, so the CRLF line reaches the parser unchanged.
    void write(const std::string& contents) { std::ofstream(file_, std::ios::binary) << contents; }
    void exportVariable(const std::string& name, const std::string& value) {
        setenv(name.c_str(), value.c_str(), 1);
        // Remembered so TearDown can unset it.
        exported_.push_back(name);
    }
    // Puts the file's modification time back to a fixed moment, long past.
    void setModified(long seconds) {
        // Sets both the access and the modification time to the given second.
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, file_.c_str(), times, 0), 0);
    }

    fs::path file_;

  private:
    std::optional<std::string> previous_;
    std::vector<std::string> exported_;
};

TEST_F(SettingsTest, ParsesKeyValueLines) {
    // Trace: keys and values are trimmed of spaces and tabs and split at the first '=', a trailing
    // CR is dropped, lines whose first non-blank is '#' or that lack '=' or a key are skipped, and
    // the last of two duplicates wins.
    write(
        "# comment = not a setting\n"
        "\n"
        "   region0.host   =   app.example.test   \n"
        "equals = a=b=c\n"
        "crlf = windows\r\n"
        "no separator here\n"
        "  # indented comment\n"
        "blank =\n"
        "= no key\n"
        "twice = first\n"
        "twice = second\n"
        "tabs\t=\tx y\t\n");
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"region0.host", "app.example.test"},
        {"equals", "a=b=c"},
        {"crlf", "windows"},
        {"twice", "second"},
        {"tabs", "x y"},
        {"blank", std::nullopt},
        {"no separator here", std::nullopt},
        {"# comment", std::nullopt},
        {"missing", std::nullopt},
    };
    for (const auto& [key, expected] : cases)
        EXPECT_EQ(settings::find(key), expected) << key;
    // get falls back when the key is absent, which includes an empty value.
    EXPECT_EQ(settings::get("blank", "fallback"), "fallback");
    // Without a fallback, get gives an empty string.
    EXPECT_EQ(settings::get("missing"), "");
}

TEST_F(SettingsTest, MissingFileIsEmpty) {
    EXPECT_EQ(settings::find("region0.host"), std::nullopt);
    EXPECT_EQ(settings::get("region0.host", "default.example.test"), "default.example.test");
}

TEST_F(SettingsTest, EnvironmentWinsOverTheFileAndOverridesWinOverBoth) {
    write("region0.host = from-file\nother.key = file\n");
    // The variable name is the key upper-cased with the dot as an underscore, after a fixed
    // prefix.
    exportVariable("QUORVANE_REGION0_HOST", "from-environment");
    EXPECT_EQ(settings::get("region0.host"), "from-environment");
    // A key with no variable in the environment still comes from the file.
    EXPECT_EQ(settings::get("other.key"), "file");

    settings::overrideForTesting("region0.host", "from-test");
    EXPECT_EQ(settings::get("region0.host"), "from-test");
    // A test may blank a value on purpose.
    settings::overrideForTesting("other.key", "");
    // An empty override hides the environment and the file too, so find gives nullopt.
    EXPECT_EQ(settings::find("other.key"), std::nullopt);

    // Clearing the overrides brings back the environment and file values.
    settings::clearOverridesForTesting();
    EXPECT_EQ(settings::get("region0.host"), "from-environment");
    EXPECT_EQ(settings::get("other.key"), "file");
}

TEST_F(SettingsTest, AChangedFileTakesEffectAtTheNextCall) {
    write("key = one\n");
    EXPECT_EQ(settings::get("key"), "one");
    // Ten bytes become twelve, so the size change alone triggers a new read.
    write("key = three\n");  // a different size
    EXPECT_EQ(settings::get("key"), "three");

    // Replaced by rename with the same size and time: a new file all the same.
    setModified(1000000000);
    EXPECT_EQ(settings::get("key"), "three");
    const fs::path replacement = home() / "settings.new";
    std::ofstream(replacement) << "key = seven\n";
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, replacement.c_str(), times, 0), 0);
    // Both files hold twelve bytes and carry the same time, so only the replaced file itself
    // differs.
    fs::rename(replacement, file_);
    EXPECT_EQ(settings::get("key"), "seven");

    fs::remove(file_);
    // Once the file is removed, the key is gone rather than served from what was read before.
    EXPECT_EQ(settings::find("key"), std::nullopt);
}

TEST_F(SettingsTest, ASnapshotLooksAtTheFileOnceAndTheNextSeesAChange) {
    write("a = one\nb = two\n");
    std::string a, b, later;
    long looks = 0;
    {
        // Counts the looks at the file, so the test can show that one Snapshot makes only one.
        const long before = settings::fileLooksForTesting();
        const settings::Snapshot outer;
        a = settings::get("a");
        // Written while the outer snapshot is alive, so reads inside it do not see the change.
        write("a = changed\nb = changed\n");
        {
            const settings::Snapshot inner;  // nested: still the outer one's look
            b = settings::get("b");
        }
        later = settings::get("a");
        // One look for the outer snapshot's whole life, including the inner snapshot and every
        // get.
        looks = settings::fileLooksForTesting() - before;
    }
    EXPECT_EQ(a, "one");
    EXPECT_EQ(b, "two");
    EXPECT_EQ(later, "one");
    EXPECT_EQ(looks, 1);
    // After the outer snapshot ends, the next call looks at the file again and sees the change.
    EXPECT_EQ(settings::get("a"), "changed");

    // Overrides and the environment are read as always inside one.
    const settings::Snapshot snapshot;
    settings::overrideForTesting("a", "override");
    exportVariable("QUORVANE_B", "environment");
    EXPECT_EQ(settings::get("a"), "override");
    EXPECT_EQ(settings::get("b"), "environment");
}

TEST_F(SettingsTest, AnUnchangedFileIsNotReadAgain) {
    // Both versions are eleven bytes, and rewriting in place keeps the inode, so resetting the
    // time leaves nothing to tell them apart.
    write("key = aaaa\n");
    setModified(1000000000);
    EXPECT_EQ(settings::get("key"), "aaaa");

    // Same inode, size and time: the cached contents answer.
    write("key = bbbb\n");
    setModified(1000000000);
    EXPECT_EQ(settings::get("key"), "aaaa");

    // Only the time moves: read again.
    setModified(1000000001);
    EXPECT_EQ(settings::get("key"), "bbbb");
}

}  // namespace
