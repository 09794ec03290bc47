/*
 * Keeps named secrets either in the Secret Service through libsecret or, for tests, in a map.
 * shared() hands out one process-wide store: a test-installed one when set, else a Secret Service
 * store built on first use. Every Secret Service call finds entries by the single "name" attribute
 * of one fixed schema and logs failures without the secret. Stores that tests replace are parked
 * rather than freed.
 */
#include "platform/store/CredentialStore.h"

#include <libsecret/secret.h>

#include <vector>

#include "platform/log/Log.h"

namespace platform {

namespace {

// Guards g_testStore and the list of retired stores.
std::mutex g_sharedMutex;
std::shared_ptr<CredentialStore> g_testStore;

// Stores that tests replaced stay alive: a thread of the previous test may still hold the
// reference that `shared()` gave it.
std::vector<std::shared_ptr<CredentialStore>>& retiredStores() {
    // Allocated and never freed, so the retired stores also outlive static destruction at exit.
    static auto* stores = new std::vector<std::shared_ptr<CredentialStore>>();
    return *stores;
}

const SecretSchema* tokenSchema() {
    // Built once, on the first call. The trailing null ends libsecret's variable list of attribute
    // name and type pairs; it must be typed as a pointer because it passes through varargs.
    static const SecretSchema* schema =
        secret_schema_new("com.zq.quorvane.token", SECRET_SCHEMA_NONE, "name",
                          SECRET_SCHEMA_ATTRIBUTE_STRING, static_cast<const char*>(nullptr));
    return schema;
}

// Names the entry and the daemon's reason; never the value.
void logFailure(const char* action, const std::string& name, GError* error) {
    std::string line = "Credential store: cannot " + std::string(action) + " \"" + name + "\"";
    // The error may be null or carry no message; the line then ends at the entry name.
    if (error && error->message)
        line += ": " + std::string(error->message);
    log::write(line);
}

}  // namespace

CredentialStore& CredentialStore::shared() {
    {
        std::lock_guard lock(g_sharedMutex);
        if (g_testStore)
            return *g_testStore;
    }
    // Built on first use and never destroyed, so it stays usable from code that runs during exit.
    static auto* secretService = new SecretServiceCredentialStore();
    return *secretService;
}

void CredentialStore::setSharedForTesting(std::shared_ptr<CredentialStore> store) {
    std::lock_guard lock(g_sharedMutex);
    if (g_testStore)
        retiredStores().push_back(std::move(g_testStore));
    g_testStore = std::move(store);
}

// ---- MemoryCredentialStore -----------------------------------------------------------------

CredentialStore::ReadResult MemoryCredentialStore::read(const std::string& name) {
    std::lock_guard lock(mutex_);
    // Checked before any lookup or change, so a failing store neither reads nor alters its map.
    if (failing_)
        return {ReadStatus::Failed, {}};
    auto it = secrets_.find(name);
    if (it == secrets_.end())
        return {ReadStatus::NotFound, {}};
    return {ReadStatus::Found, it->second};
}

bool MemoryCredentialStore::write(const std::string& name, const std::string& secret) {
    std::lock_guard lock(mutex_);
    if (failing_)
        return false;
    secrets_.insert_or_assign(name, secret);
    return true;
}

bool MemoryCredentialStore::remove(const std::string& name) {
    std::lock_guard lock(mutex_);
    if (failing_)
        return false;
    // Erasing an absent name still answers true, as a clear with nothing to remove does in the
    // Secret Service store.
    secrets_.erase(name);
    return true;
}

void MemoryCredentialStore::setFailing(bool failing) {
    std::lock_guard lock(mutex_);
    failing_ = failing;
}

// ---- SecretServiceCredentialStore ----------------------------------------------------------

CredentialStore::ReadResult SecretServiceCredentialStore::read(const std::string& name) {
    GError* error = nullptr;
    // The lookup matches the entry whose "name" attribute equals `name`; the null pointer ends the
    // attribute list.
    gchar* secret = secret_password_lookup_sync(tokenSchema(), nullptr, &error, "name",
                                                name.c_str(), static_cast<const char*>(nullptr));
    // An error wins over a returned value: both are freed, and the read reports Failed, not
    // NotFound.
    if (error) {
        logFailure("read", name, error);
        g_error_free(error);
        if (secret)
            secret_password_free(secret);
        return {ReadStatus::Failed, {}};
    }
    if (!secret)
        return {ReadStatus::NotFound, {}};
    // The secret is copied into the result's string before libsecret's buffer is released below.
    ReadResult result{ReadStatus::Found, secret};
    secret_password_free(secret);  // wipes the copy libsecret made
    return result;
}

bool SecretServiceCredentialStore::write(const std::string& name, const std::string& secret) {
    GError* error = nullptr;
    // The label is only the entry's display text; lookups go by the "name" attribute.
    const std::string label = "Quorvane " + name;
    const gboolean stored = secret_password_store_sync(
        tokenSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error,
        "name", name.c_str(), static_cast<const char*>(nullptr));
    if (error) {
        logFailure("write", name, error);
        g_error_free(error);
        return false;
    }
    // FALSE without an error still counts as not stored.
    return stored != FALSE;
}

bool SecretServiceCredentialStore::remove(const std::string& name) {
    GError* error = nullptr;
    // FALSE without an error means there was nothing to remove, which is success here.
    secret_password_clear_sync(tokenSchema(), nullptr, &error, "name", name.c_str(),
                               static_cast<const char*>(nullptr));
    // Only an error reports failure here.
    if (error) {
        logFailure("remove", name, error);
        g_error_free(error);
        return false;
    }
    return true;
}

}  // namespace platform
