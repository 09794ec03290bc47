// Runs the service emulator on 127.0.0.1 until SIGINT or SIGTERM, or for --seconds N.
// With --print-tokens it issues a throwaway token pair and prints it. Each --contact
// "Name <address>" adds a contact of the account (its matters are seeded already). With
// --consent-page the authorisation shows the service's page with "Allow" and "Deny" and waits for
// the user's choice, as the real service does for an application not approved before; without
// it the emulator decides at once.

#include <signal.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/Emulator.h"
#include "tests/support/emulator/ContactsModule.h"

namespace {

int usage(const char* program) {
    std::cerr
        << "usage: " << program
        << " [--print-tokens] [--consent-page] [--seconds N] [--contact 'Name <address>']...\n";
    return 2;
}

// "Name <address>" as a name and an address; none without both.
std::optional<std::pair<std::string, std::string>> parseContact(std::string_view text) {
    const auto open = text.find('<');
    const auto close = text.rfind('>');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open + 2)
        return std::nullopt;
    std::string_view name = text.substr(0, open);
    while (!name.empty() && name.back() == ' ')
        name.remove_suffix(1);
    if (name.empty())
        return std::nullopt;
    return std::pair{std::string(name), std::string(text.substr(open + 1, close - open - 1))};
}

std::optional<long> parseSeconds(std::string_view text) {
    long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    bool printTokens = false;
    bool consentPage = false;
    std::optional<long> seconds;
    std::vector<std::pair<std::string, std::string>> contacts;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--print-tokens") {
            printTokens = true;
        } else if (arg == "--consent-page") {
            consentPage = true;
        } else if (arg == "--seconds" && i + 1 < argc) {
            seconds = parseSeconds(argv[++i]);
            if (!seconds)
                return usage(argv[0]);
        } else if (arg == "--contact" && i + 1 < argc) {
            auto contact = parseContact(argv[++i]);
            if (!contact)
                return usage(argv[0]);
            contacts.push_back(std::move(*contact));
        } else {
            return usage(argv[0]);
        }
    }

    // Blocked before the server's threads start, so that only sigtimedwait below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    qv::test::Emulator emulator;
    if (consentPage) {
        std::lock_guard lock(emulator.mutex());
        emulator.state()["oauth"]["consent"] = true;
    }
    for (const auto& [name, address] : contacts)
        qv::test::contacts::add(emulator, name, {address});
    std::cout << "service emulator listening on " << emulator.origin() << std::endl;
    if (printTokens) {
        const auto pair = emulator.issueTokens();
        std::cout << "access token: " << pair.accessToken << "\n"
                  << "client id (region 0): " << qv::test::Emulator::clientId(0) << "\n"
                  << "client secret (region 0): " << qv::test::Emulator::clientSecret(0) << "\n"
                  << "refresh token: " << pair.refreshToken << std::endl;
    }

    if (seconds) {
        timespec limit{static_cast<time_t>(*seconds), 0};
        while (sigtimedwait(&stopSignals, nullptr, &limit) < 0 && errno == EINTR) {
        }
    } else {
        int received = 0;
        sigwait(&stopSignals, &received);
    }
    return 0;
}
