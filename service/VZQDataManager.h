#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/base/Value.h"

// The process-wide holder of the token pair and the last-update date (and the owner of the
// local matter table). Every field is read and written whole under one lock, from any thread.
class VZQDataManager {
  public:
    // The shared data manager; every call reloads `lastUpdate` from the user defaults.
    static VZQDataManager& sharedManager();

    // Takes up the stored pair and, when an access token is stored, checks it (with a refresh
    // when the check fails). Blocks the calling thread for its requests.
    bool checkStoredToken();
    // Checks the access token held against the service; refreshes it when the check fails.
    // False at once when no access token is held.
    bool isTokenValid();
    // A new access token from the refresh token, held in memory only.
    bool refreshToken();
    // Stores the pair held in the credential store and posts "notification.token.renewed".
    // Answers whether the store took both entries; each one it refused is logged by name.
    bool saveClioToken();
    // Moves tokens left in the preferences file into the credential store, then copies the
    // stored pair into memory. Answers whether an access token was stored.
    bool takeUpStoredPair();

    void saveLastUpdateDate();
    void loadLastUpdateDate();
    void resetLastUpdateDate();

    std::optional<std::string> clioToken() const;
    void setClioToken(std::optional<std::string> token);
    std::optional<std::string> refreshClioToken() const;
    void setRefreshClioToken(std::optional<std::string> token);
    std::optional<platform::Date> lastUpdate() const;
    void setLastUpdate(std::optional<platform::Date> date);

    // ==== local matter table ====

    // Test hook: the next sharedManager() makes a fresh data manager.
    static void resetForTesting();

  private:
    VZQDataManager() = default;

    mutable std::mutex mutex_;
    std::optional<std::string> clioToken_;
    std::optional<std::string> refreshClioToken_;
    std::optional<platform::Date> lastUpdate_;
};
