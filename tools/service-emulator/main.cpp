// Runs the service emulator on 127.0.0.1 until SIGINT or SIGTERM, or for --seconds N.
// With --print-tokens it issues a throwaway token pair and prints it.

#include <signal.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/Emulator.h"

namespace {

int usage(const char* program) {
    std::cerr << "usage: " << program << " [--print-tokens] [--seconds N]\n";
    return 2;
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
    std::optional<long> seconds;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--print-tokens") {
            printTokens = true;
        } else if (arg == "--seconds" && i + 1 < argc) {
            seconds = parseSeconds(argv[++i]);
            if (!seconds)
                return usage(argv[0]);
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
