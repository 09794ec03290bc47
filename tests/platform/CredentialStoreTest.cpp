/*
 * Checks the CredentialStore contract against each implementation: the in-memory store, the
 * process-wide shared store, and the Secret Service store. The Secret Service store is tried once
 * with no bus reachable and once against a private keyring daemon. read returns a status with the
 * secret, while write and remove return success. expectWriteReadReplaceRemove is the one sequence
 * every working store must pass.
 */
#include "platform/store/CredentialStore.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "platform/log/Log.h"
#include "tests/support/TestEnvironment.h"

namespace {

using platform::CredentialStore;
using Status = platform::CredentialStore::ReadStatus;

// The same behaviour from every store that works.
void expectWriteReadReplaceRemove(CredentialStore& store, const std::string& name) {
    // The name must start out absent, which is why the keyring tests pass a name unique to the
    // run.
    EXPECT_EQ(store.read(name).status, Status::NotFound);
    ASSERT_TRUE(store.write(name, "first secret"));
    auto read = store.read(name);
    EXPECT_EQ(read.status, Status::Found);
    EXPECT_EQ(read.secret, "first secret");

    // Writing to an existing name replaces its secret. The UTF-8 bytes and the characters =, & and
    // % must come back unchanged.
    ASSERT_TRUE(store.write(name, "zweites Geheimnis \xC3\xA9 = & %"));
    read = store.read(name);
    EXPECT_EQ(read.status, Status::Found);
    EXPECT_EQ(read.secret, "zweites Geheimnis \xC3\xA9 = & %");

    EXPECT_TRUE(store.remove(name));
    EXPECT_EQ(store.read(name).status, Status::NotFound);
    EXPECT_TRUE(store.remove(name));  // nothing left to remove is no failure
}

class CredentialStoreTest : public qv::test::QvTest {};

TEST_F(CredentialStoreTest, MemoryStoreKeepsNamedSecrets) {
    platform::MemoryCredentialStore store;
    // The contract leaves the entry removed, so the writes below start from an empty store.
    expectWriteReadReplaceRemove(store, "ClioToken");
    ASSERT_TRUE(store.write("ClioToken", "a"));
    ASSERT_TRUE(store.write("RefreshClioToken", "b"));
    EXPECT_EQ(store.read("ClioToken").secret, "a");
    EXPECT_EQ(store.read("RefreshClioToken").secret, "b");
}

TEST_F(CredentialStoreTest, FailingMemoryStoreFailsEveryCall) {
    platform::MemoryCredentialStore store;
    ASSERT_TRUE(store.write("ClioToken", "a"));
    // While failing, every call fails. Read returns Failed even for a name that was never stored,
    // not NotFound, and the stored data survives, as the last read shows once failing is off.
    store.setFailing(true);
    EXPECT_EQ(store.read("ClioToken").status, Status::Failed);
    EXPECT_EQ(store.read("missing").status, Status::Failed);
    EXPECT_FALSE(store.write("ClioToken", "b"));
    EXPECT_FALSE(store.remove("ClioToken"));
    store.setFailing(false);
    EXPECT_EQ(store.read("ClioToken").secret, "a");
}

TEST_F(CredentialStoreTest, SharedIsTheInstalledStoreElseTheSecretService) {
    auto installed = std::make_shared<platform::MemoryCredentialStore>();
    // shared() returns the installed store, so a write through it is visible directly in
    // installed.
    CredentialStore::setSharedForTesting(installed);
    ASSERT_TRUE(CredentialStore::shared().write("ClioToken", "t"));
    EXPECT_EQ(installed->read("ClioToken").secret, "t");

    // With nullptr installed, shared() falls back to a Secret Service store, and every call
    // returns the same object.
    CredentialStore::setSharedForTesting(nullptr);
    EXPECT_NE(dynamic_cast<platform::SecretServiceCredentialStore*>(&CredentialStore::shared()),
              nullptr);
    EXPECT_EQ(&CredentialStore::shared(), &CredentialStore::shared());
}

TEST_F(CredentialStoreTest, SecretServiceWithoutABusFailsAndLogsNoSecret) {
    // A session bus address where nothing listens: the store cannot be reached.
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // The optional keeps "unset" apart from "set", so the restore below recreates whichever state
    // was there before.
    const std::optional<std::string> previous =
        saved ? std::optional<std::string>(saved) : std::nullopt;
    // This path lies under the test home, where no socket exists, so connecting fails.
    const std::string address = "unix:path=" + (home() / "no-bus").string();
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

    platform::log::Capture capture;
    platform::SecretServiceCredentialStore store;
    EXPECT_EQ(store.read("ClioToken").status, Status::Failed);
    EXPECT_FALSE(store.write("RefreshClioToken", "s3cr3t-value"));
    EXPECT_FALSE(store.remove("ClioToken"));

    if (previous) {
        setenv("DBUS_SESSION_BUS_ADDRESS", previous->c_str(), 1);
    } else {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    const auto lines = capture.lines();
    // There is one log line per failed call, in the order read, write, remove. lines[1] therefore
    // comes from the write and must name the entry in quotes, and no line may contain any part of
    // the secret.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find("\"RefreshClioToken\""), std::string::npos) << lines[1];
    for (const auto& line : lines)
        EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
}

// Runs only against a private keyring daemon (tests/support/with-keyring.sh).
class SecretServiceKeyring : public qv::test::QvTest {
  protected:
    // A name of this run only, so that reruns and parallel runs never meet.
    std::string name(const std::string& base) const {
        // The process id makes the suffix differ between concurrent processes.
        return base + ".test-" + std::to_string(getpid());
    }
    // Each test gets a fresh store from the fixture, and every test uses names of this run only.
    platform::SecretServiceCredentialStore store_;
};

TEST_F(SecretServiceKeyring, WriteReadReplaceRemove) {
    expectWriteReadReplaceRemove(store_, name("ClioToken"));
}

TEST_F(SecretServiceKeyring, MissingEntryIsNotFound) {
    const auto read = store_.read(name("NeverWritten"));
    EXPECT_EQ(read.status, Status::NotFound);
    // A missing entry comes back as NotFound with an empty secret.
    EXPECT_TRUE(read.secret.empty());
}

TEST_F(SecretServiceKeyring, EntriesAreKeptApartByName) {
    const std::string access = name("ClioToken");
    const std::string refresh = name("RefreshClioToken");
    ASSERT_TRUE(store_.write(access, "access"));
    ASSERT_TRUE(store_.write(refresh, "refresh"));
    EXPECT_EQ(store_.read(access).secret, "access");
    EXPECT_EQ(store_.read(refresh).secret, "refresh");
    EXPECT_TRUE(store_.remove(access));
    // Removing one name leaves the other entry untouched.
    EXPECT_EQ(store_.read(access).status, Status::NotFound);
    EXPECT_EQ(store_.read(refresh).secret, "refresh");
    // Removing the second entry leaves nothing of this run in the keyring.
    EXPECT_TRUE(store_.remove(refresh));
}

}  // namespace
