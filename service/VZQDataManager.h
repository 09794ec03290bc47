#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "service/Matter.h"

class VZQMatterTable;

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
    // A new access token from the refresh token, held in memory only. One refresh at a time.
    bool refreshToken();
    // After the service refused the access token `refused` (401) on any thread: true when an
    // access token other than it is held now, from a refresh made here or by another request
    // refused at the same time (one refresh serves every request waiting for it). Only the
    // service's refusal of the refresh token (an OAuth error answer with 400 or 401), or having
    // no refresh token, ends the sign-in: the access token is forgotten, as a sign-out does, and
    // kSignInExpiredNotification is posted on the calling thread. A refresh that failed
    // otherwise (no answer within its time-out, a transport error, a server error) is logged
    // and changes nothing: the next refused request tries again. False at once when no access
    // token is held. Blocks for the refresh (3 s at most).
    bool renewRefusedToken(const std::string& refused);
    // True from an expiry until an access token is held again (a sign-in).
    bool signInHasExpired() const;
    // The failure of a request refused for an access token that cannot be renewed, or not sent
    // for want of an access token ("com.quorvane.server", 401).
    static platform::Error signInExpiredError();
    static constexpr const char* kSignInExpiredNotification = "notification.token.expired";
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
    // The three writes return at once and run on the main queue later, in the order queued.
    // Deletes every stored matter whose `matterID` no element of `ids` equals as a number,
    // each in a write transaction of its own.
    void deleteMattersThatAreNotContainedInArrayIds(nlohmann::json ids);
    // Deletes every stored matter in one transaction.
    void deleteAllMatters();
    // Adds or overwrites the records in one transaction, then sets and saves `lastUpdate`.
    void updateLocalMattersWithArray(std::vector<Matter> matters);
    // Every stored matter, in the table's order. Main thread.
    std::vector<Matter> localMatters();
    // The table itself (opened at the first use). Main thread.
    VZQMatterTable& matterTable();

    // Test hook: releases the data manager; the next sharedManager() makes a fresh one.
    static void resetForTesting();

  private:
    template <class>
    friend class Singleton;  // the one owner: releases it in the test hook
    VZQDataManager();
    ~VZQDataManager();
    VZQDataManager(const VZQDataManager&) = delete;
    VZQDataManager& operator=(const VZQDataManager&) = delete;

    // Why a refresh gave no access token; `refused` when the service refused the refresh token.
    struct RefreshFailure {
        std::string reason;  // for the log: no secret in it
        bool refused = false;
    };
    // A refresh of its own that takes no other lock; refreshMutex_ is held across it, so that
    // requests refused together wait for one refresh. None when a new access token is held.
    std::optional<RefreshFailure> p_refreshToken();

    std::mutex refreshMutex_;
    mutable std::mutex mutex_;
    bool signInExpired_ = false;
    std::optional<std::string> clioToken_;
    std::optional<std::string> refreshClioToken_;
    std::optional<platform::Date> lastUpdate_;
    std::once_flag tableOnce_;
    std::unique_ptr<VZQMatterTable> table_;
};
