#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// The secure credential store: named secrets of this plug-in. Values are never logged.
namespace platform {

class CredentialStore {
  public:
    enum class ReadStatus { Found, NotFound, Failed };
    struct ReadResult {
        ReadStatus status = ReadStatus::NotFound;
        std::string secret;  // set when Found
    };

    virtual ~CredentialStore() = default;
    virtual ReadResult read(const std::string& name) = 0;
    // Replaces any earlier value. Answers whether the store took it: a locked or absent
    // keyring fails, and a caller must not take the secret for kept then.
    [[nodiscard]] virtual bool write(const std::string& name, const std::string& secret) = 0;
    // Answers whether no value is kept under `name` now.
    [[nodiscard]] virtual bool remove(const std::string& name) = 0;

    // The process's store: the Secret Service (libsecret) unless a test installed another.
    static CredentialStore& shared();
    // Test hook: installs `store` as the shared one (null restores the Secret Service store).
    static void setSharedForTesting(std::shared_ptr<CredentialStore> store);
};

// Secrets in memory only: for unit tests.
class MemoryCredentialStore : public CredentialStore {
  public:
    ReadResult read(const std::string& name) override;
    [[nodiscard]] bool write(const std::string& name, const std::string& secret) override;
    [[nodiscard]] bool remove(const std::string& name) override;
    // Makes every later call fail, as a locked or absent keyring does.
    void setFailing(bool failing);

  private:
    std::mutex mutex_;
    std::map<std::string, std::string> secrets_;
    bool failing_ = false;
};

// The Secret Service through libsecret, under the schema "com.zq.quorvane.token", attribute
// "name". Each entry is a password in the default collection.
class SecretServiceCredentialStore : public CredentialStore {
  public:
    ReadResult read(const std::string& name) override;
    [[nodiscard]] bool write(const std::string& name, const std::string& secret) override;
    [[nodiscard]] bool remove(const std::string& name) override;
};

}  // namespace platform
