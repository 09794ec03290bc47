/*
 * Holds the process-wide access and refresh tokens, the sign-in-expired flag and the last-update
 * date, each read and written under mutex_, and persists them to the credential store and the user
 * defaults. Tokens found in the preferences file are moved into the credential store before the
 * stored pair is loaded into memory. Renewal posts a refresh-token grant to the OAuth endpoint;
 * refreshMutex_ serialises it, so requests refused with the same token share one refresh.
 * Matter-table writes are queued on the main queue, while reads run on the calling thread.
 */
#include "service/VZQDataManager.h"

#include <nlohmann/json.hpp>

#include "platform/base/Json.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "platform/log/Notifications.h"
#include "platform/store/CredentialStore.h"
#include "platform/store/KeyedArchive.h"
#include "platform/store/Plist.h"
#include "platform/store/UserDefaults.h"
#include "platform/text/Text.h"
#include "service/ServiceSettings.h"
#include "service/Singleton.h"
#include "service/VZQApiManager.h"
#include "service/VZQMatterTable.h"

namespace {

// The single data manager, created on the first sharedManager() call and released by
// resetForTesting().
Singleton<VZQDataManager> g_shared;

constexpr const char* kAccessEntry = "ClioToken";
constexpr const char* kRefreshEntry = "RefreshClioToken";
constexpr const char* kLastUpdateKey = "lastUpdate";

// Tokens that an earlier version kept in the preferences file go to the credential store.
// The keys leave the file only once the store holds a pair, so no token is ever lost.
void moveTokensOutOfPreferences(platform::CredentialStore& store) {
    const auto path = quorvane::settings::preferencesFile();
    auto prefs = platform::plist::readDictionary(path);
    if (!prefs || (!prefs->contains(kAccessEntry) && !prefs->contains(kRefreshEntry)))
        return;

    auto existing = store.read(kAccessEntry);
    // An unreadable store returns before anything is erased, so the file keeps its tokens for a
    // later attempt.
    if (existing.status == platform::CredentialStore::ReadStatus::Failed)
        return;
    // Copying happens only when the store has no access entry; when it already holds one, the
    // file's keys are erased without being copied, so the stored pair wins.
    if (existing.status == platform::CredentialStore::ReadStatus::NotFound) {
        for (const char* key : {kAccessEntry, kRefreshEntry}) {
            auto it = prefs->find(key);
            if (it == prefs->end() || !it->second.text())
                continue;
            // A failed write returns before the erase, so both keys stay in the file and the move
            // is retried on the next call.
            if (!store.write(key, *it->second.text()))
                return;
        }
    }
    prefs->erase(kAccessEntry);
    prefs->erase(kRefreshEntry);
    if (!platform::plist::writeFileAtomically(path, platform::Value(std::move(*prefs))))
        platform::log::write("Could not write the preferences file " + path.string());
}

}  // namespace

VZQDataManager::VZQDataManager() = default;
VZQDataManager::~VZQDataManager() = default;

VZQDataManager& VZQDataManager::sharedManager() {
    // loadLastUpdateDate keeps the date already held when nothing is stored or the stored bytes do
    // not unarchive.
    VZQDataManager& manager = g_shared.get([] { return new VZQDataManager; });
    manager.loadLastUpdateDate();
    return manager;
}

void VZQDataManager::resetForTesting() {
    g_shared.resetForTesting();
}

bool VZQDataManager::takeUpStoredPair() {
    auto& store = platform::CredentialStore::shared();
    moveTokensOutOfPreferences(store);
    auto access = store.read(kAccessEntry);
    if (access.status != platform::CredentialStore::ReadStatus::Found)
        return false;
    auto refresh = store.read(kRefreshEntry);
    // Both entries are read before mutex_ is taken, so the lock is never held across a store call;
    // a missing refresh entry clears any refresh token held before.
    std::lock_guard lock(mutex_);
    signInExpired_ = false;
    clioToken_ = access.secret;
    refreshClioToken_ = refresh.status == platform::CredentialStore::ReadStatus::Found
                            ? std::optional<std::string>(refresh.secret)
                            : std::nullopt;
    return true;
}

bool VZQDataManager::checkStoredToken() {
    if (!takeUpStoredPair())
        return false;
    return isTokenValid();
}

bool VZQDataManager::isTokenValid() {
    if (!clioToken())
        return false;
    VZQApiClioManager& client = VZQApiClioManager::sharedInstance();
    auto request = client.apiRequest("GET", "users/who_am_i", 30,
                                     platform::net::CachePolicy::ReloadIgnoringLocalCache);
    platform::net::Result result = client.sendSynchronous(request);
    // A transport error or an empty body is not taken as a verdict on the token; the answer is
    // whether a refresh gives a new access token.
    if (result.error || result.data.empty())
        return refreshToken();
    // A refused token (401) is a failed check too: the request path has tried the one refresh
    // already, and a token it could not renew is not valid.
    if (result.response && result.response->status == 401)
        return false;
    return true;
}

bool VZQDataManager::refreshToken() {
    // Shares refreshMutex_ with renewRefusedToken, so this refresh never overlaps a renewal.
    std::lock_guard flight(refreshMutex_);
    return !p_refreshToken();
}

bool VZQDataManager::renewRefusedToken(const std::string& refused) {
    std::lock_guard flight(refreshMutex_);
    // Read under refreshMutex_: if requests A and B were both refused with "t1" and A's refresh
    // installed "t2", B then sees "t2" != "t1" and returns true without a second refresh.
    const auto held = clioToken();
    if (!held)
        return false;  // signed out, or expired already
    if (*held != refused)
        return true;  // renewed while this request waited
    auto failure = p_refreshToken();
    if (!failure)
        return true;
    // A refresh that went unanswered or failed on the way may well work next time.
    if (!failure->refused) {
        platform::log::write("The access token was refused and its renewal failed: " +
                             failure->reason);
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        // Checked again under mutex_, because a sign-in may have set another token after the
        // failed refresh; only the refused token itself is forgotten.
        if (clioToken_ == refused) {
            clioToken_.reset();
            signInExpired_ = true;
        }
    }
    platform::log::write("The access token was refused and could not be renewed");
    // Posted after mutex_ is released, so observers can call the accessors without blocking.
    platform::notifications::post(kSignInExpiredNotification);
    return false;
}

bool VZQDataManager::signInHasExpired() const {
    std::lock_guard lock(mutex_);
    return signInExpired_;
}

platform::Error VZQDataManager::signInExpiredError() {
    return platform::Error{"com.quorvane.server", 401,
                           "Your sign-in has expired. Please sign in again."};
}

namespace {

// An OAuth error answer ({"error": "invalid_grant", ...}, 400 or 401): the service refused the
// grant, and asking again will not change its mind.
bool refusesGrant(const platform::net::Result& result) {
    // A refusal needs both a 400 or 401 status and a JSON object with a string "error"; a 500 with
    // the same body counts as a failure that can be retried.
    if (!result.response || (result.response->status != 400 && result.response->status != 401))
        return false;
    auto answer = platform::json::parse(result.data);
    if (!answer.is_object())
        return false;
    auto error = answer.find("error");
    return error != answer.end() && error->is_string();
}

}  // namespace

std::optional<VZQDataManager::RefreshFailure> VZQDataManager::p_refreshToken() {
    // Without a refresh token there is nothing the service could grant, now or later.
    auto refresh = refreshClioToken();
    if (!refresh)
        return RefreshFailure{"no refresh token is held", true};
    VZQApiClioManager& client = VZQApiClioManager::sharedInstance();
    auto params = client.clientAccessParams();
    auto oauth = client.baseOauthLink();
    // Anything other than exactly two client parameters, or no OAuth base link, is a failure that
    // is not a refusal, so the sign-in does not end.
    if (params.size() != 2 || !oauth)
        return RefreshFailure{"the region has no OAuth client", false};
    params["grant_type"] = "refresh_token";
    params["refresh_token"] = *refresh;

    platform::net::Request request;
    request.method = "POST";
    request.url = *oauth + "oauth/token";
    std::string form;
    // Each name and value is percent-encoded and the pairs are joined by '&'; the form holds the
    // two client parameters plus grant_type and refresh_token.
    for (const auto& [name, value] : params) {
        if (!form.empty())
            form += '&';
        form += platform::text::percentEncode(name) + "=" + platform::text::percentEncode(value);
    }
    request.body = std::move(form);
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    // Together with refreshMutex_, this three-second time-out bounds how long renewRefusedToken
    // can block a waiting request.
    request.timeoutSeconds = 3;
    request.maxAnswerBytes = quorvane::settings::maxAnswerBytes();
    request.cachePolicy = platform::net::CachePolicy::ReloadIgnoringLocalCache;

    platform::net::Result result = client.sendSynchronous(request);
    if (result.error)
        return RefreshFailure{result.error->description, false};
    // Status 0 stands for an answer without a response; it is only used in the reason text.
    const long status = result.response ? result.response->status : 0;
    if (refusesGrant(result))
        return RefreshFailure{"refused with status " + std::to_string(status), true};
    // The service's answer does not open with "access_token", so it is read as JSON.
    auto answer = platform::json::parse(result.data);
    auto it = answer.is_object() ? answer.find("access_token") : answer.end();
    // A missing, non-string or empty access_token is a failure that is not a refusal, even when
    // the status is 200.
    if (it == answer.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        return RefreshFailure{"status " + std::to_string(status) + " without an access token",
                              false};
    // setClioToken also clears signInExpired_; the refresh token held stays as it was, and nothing
    // reaches the credential store until saveClioToken is called.
    setClioToken(it->get<std::string>());
    return std::nullopt;
}

bool VZQDataManager::saveClioToken() {
    auto& store = platform::CredentialStore::shared();
    bool saved = true;
    // A held value is written and a missing one is removed, so the store follows memory; a failure
    // on the first entry does not skip the second.
    for (const auto& [entry, value] :
         {std::pair{kAccessEntry, clioToken()}, std::pair{kRefreshEntry, refreshClioToken()}}) {
        const bool done = value ? store.write(entry, *value) : store.remove(entry);
        if (!done) {
            // The entry's name only: a secret never goes to the log.
            platform::log::write(std::string("Could not store \"") + entry +
                                 "\" in the credential store");
            saved = false;
        }
    }
    // Posted even when an entry could not be stored.
    platform::notifications::post("notification.token.renewed");
    return saved;
}

void VZQDataManager::saveLastUpdateDate() {
    auto& defaults = platform::UserDefaults::standard();
    defaults.set(kLastUpdateKey,
                 platform::Value(platform::keyedarchive::archiveDate(lastUpdate())));
    if (!defaults.synchronize())
        platform::log::write("Could not write the user defaults");
}

void VZQDataManager::loadLastUpdateDate() {
    auto stored = platform::UserDefaults::standard().object(kLastUpdateKey);
    if (!stored || !stored->bytes())
        return;
    if (auto date = platform::keyedarchive::unarchiveDate(*stored->bytes()))
        setLastUpdate(*date);
}

void VZQDataManager::resetLastUpdateDate() {
    setLastUpdate(std::nullopt);
    saveLastUpdateDate();
}

std::optional<std::string> VZQDataManager::clioToken() const {
    std::lock_guard lock(mutex_);
    return clioToken_;
}

void VZQDataManager::setClioToken(std::optional<std::string> token) {
    std::lock_guard lock(mutex_);
    if (token)
        signInExpired_ = false;
    clioToken_ = std::move(token);
}

std::optional<std::string> VZQDataManager::refreshClioToken() const {
    std::lock_guard lock(mutex_);
    return refreshClioToken_;
}

void VZQDataManager::setRefreshClioToken(std::optional<std::string> token) {
    std::lock_guard lock(mutex_);
    refreshClioToken_ = std::move(token);
}

std::optional<platform::Date> VZQDataManager::lastUpdate() const {
    std::lock_guard lock(mutex_);
    return lastUpdate_;
}

void VZQDataManager::setLastUpdate(std::optional<platform::Date> date) {
    std::lock_guard lock(mutex_);
    lastUpdate_ = date;
}

VZQMatterTable& VZQDataManager::matterTable() {
    // call_once makes concurrent first callers wait for a single open; table_ is never released
    // afterwards, so the reference returned stays valid.
    std::call_once(tableOnce_, [this] {
        table_ = std::make_unique<VZQMatterTable>(VZQMatterTable::defaultFile());
    });
    return *table_;
}

namespace {

// An identifier of the service's list names a stored matter only when it is that number; a
// text (even "1001") names none.
bool sameIdentifier(const nlohmann::json& element, std::int64_t matterID) {
    // For matterID 1001, a JSON 1001 or 1001.0 matches, while "1001" and 1001.5 do not.
    if (element.is_number_integer())
        return element.get<std::int64_t>() == matterID;
    if (element.is_number_unsigned())
        return matterID >= 0 &&
               element.get<std::uint64_t>() == static_cast<std::uint64_t>(matterID);
    if (element.is_number_float())
        return element.get<double>() == static_cast<double>(matterID);
    return false;
}

}  // namespace

void VZQDataManager::deleteMattersThatAreNotContainedInArrayIds(nlohmann::json ids) {
    // When ids is not an array, no matter is listed, so every stored matter is deleted.
    platform::dispatch::mainQueue().async([this, ids = std::move(ids)] {
        VZQMatterTable& table = matterTable();
        // The listing is taken whole first, so deleting while walking it visits each once.
        for (const Matter& matter : table.all()) {
            bool listed = false;
            if (ids.is_array()) {
                for (const auto& element : ids) {
                    // Each stored matter scans the whole ids array, so the work grows with matters
                    // times ids.
                    if (sameIdentifier(element, matter.matterID())) {
                        listed = true;
                        break;
                    }
                }
            }
            if (!listed)
                table.remove(matter.matterID());
        }
    });
}

void VZQDataManager::deleteAllMatters() {
    platform::dispatch::mainQueue().async([this] { matterTable().removeAll(); });
}

void VZQDataManager::updateLocalMattersWithArray(std::vector<Matter> matters) {
    platform::dispatch::mainQueue().async([this, matters = std::move(matters)] {
        // A table that kept nothing must not claim to be up to date.
        if (!matterTable().put(matters))
            return;
        // The date is set only after put reports success and is saved at once, so the user
        // defaults follow what the table holds.
        setLastUpdate(std::chrono::system_clock::now());
        saveLastUpdateDate();
    });
}

std::vector<Matter> VZQDataManager::localMatters() {
    // Runs at once on the calling thread, so writes still waiting on the main queue are not
    // reflected yet.
    return matterTable().all();
}
