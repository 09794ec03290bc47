// The main job until the plug-in runs in the model mail client: one sign-in-free check against
// a running service emulator. It shows the region's addresses, stores a token pair in the
// credential store and has the data manager check it (refreshing a refused access token).
//
// The emulator's address and its throwaway test credentials come from the settings'
// environment overrides (QUORVANE_REGION0_HOST, ...), as scripts/demo.sh sets them.

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "platform/dispatch/Dispatch.h"
#include "platform/store/CredentialStore.h"
#include "service/VZQApiManager.h"
#include "service/VZQDataManager.h"

namespace {

std::string show(const std::optional<std::string>& value) {
    return value.value_or("(absent)");
}

void printRegion(VZQApiClioManager& client, std::uint64_t region) {
    client.setServer(region);
    std::cout << "region " << client.server() << (region == 0 ? " (North America)" : " (Europe)")
              << "\n  API base:          " << show(client.baseLink())
              << "\n  OAuth base:        " << show(client.baseOauthLink())
              << "\n  document base:     " << show(client.docsBaseLink())
              << "\n  mail-drop domain:  " << show(client.maildropLink()) << "\n";
}

}  // namespace

int main() {
    platform::dispatch::becomeMainThread();
    const char* refresh = std::getenv("QUORVANE_DEMO_REFRESH_TOKEN");
    if (!refresh) {
        std::cerr << "quorvane-demo: run it through scripts/demo.sh\n";
        return 2;
    }

    VZQApiClioManager& client = VZQApiClioManager::sharedInstance();
    printRegion(client, 1);
    printRegion(client, 0);

    // A stale access token beside a valid refresh token: the check is refused and refreshes.
    VZQDataManager& data = VZQDataManager::sharedManager();
    data.setClioToken("stale-access-token");
    data.setRefreshClioToken(std::string(refresh));
    if (!data.saveClioToken()) {
        std::cout << "the credential store did not take the token pair\n";
        return 1;
    }
    std::cout << "stored a token pair in the credential store (stale access token)\n";

    const bool valid = data.checkStoredToken();
    const bool refreshed = data.clioToken() != std::optional<std::string>("stale-access-token");
    std::cout << "token check: " << (valid ? "valid" : "invalid")
              << (refreshed ? " (access token refreshed)" : "") << "\n";
    const bool again = data.isTokenValid();
    std::cout << "second check with the refreshed token: " << (again ? "valid" : "invalid") << "\n";

    const bool removed = platform::CredentialStore::shared().remove("ClioToken") &&
                         platform::CredentialStore::shared().remove("RefreshClioToken");
    return valid && refreshed && again && removed ? 0 : 1;
}
