#pragma once

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ui/Alert.h"
#include "tests/service/ServiceTestFixture.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/emulator/CommunicationsModule.h"
#include "tests/support/emulator/ContactsModule.h"

namespace qv::test {

// A signed-in service layer, the emulator serving the service and the parsing service, one
// matter to file into, and the alerts that the filing shows recorded (each pressed at once).
class FilingTest : public ServiceTest {
  protected:
    static constexpr std::int64_t kMatter = 7001;
    static constexpr const char* kCommunications = "/api/v4/communications";
    static constexpr const char* kContacts = "/api/v4/contacts";
    static constexpr const char* kParser = "/document/mac/email";

    void SetUp() override {
        ServiceTest::SetUp();
        emulator.serveParser();
        token = signIn().accessToken;
        communications::addMatter(emulator, kMatter);
        platform::ui::driver::setAutoPress(true);
        platform::ui::driver::clearShownAlerts();
    }

    void TearDown() override {
        setZone(std::nullopt);
        ServiceTest::TearDown();
    }

    // Runs `work` on a worker of the filing queue while the main thread serves, and then lets
    // the main queue catch up, so that every alert handed over meanwhile has been shown.
    template <class T>
    T file(std::function<T()> work) {
        std::optional<T> result;
        std::atomic<bool> caughtUp{false};
        platform::dispatch::globalQueue(platform::dispatch::Priority::High).async([&] {
            result = work();
            platform::dispatch::mainQueue().async([&] { caughtUp = true; });
        });
        EXPECT_TRUE(platform::dispatch::runUntil([&] { return caughtUp.load(); }, 60));
        return std::move(*result);
    }

    static std::vector<std::string> alerts() {
        std::vector<std::string> texts;
        for (const auto& alert : platform::ui::driver::shownAlerts()) {
            EXPECT_EQ(alert.buttons, std::vector<std::string>{"OK"});
            EXPECT_EQ(alert.informativeText, "");
            texts.push_back(alert.messageText);
        }
        return texts;
    }

    // Every creation of the attachment folder is refused (403, no rights to documents); the
    // pauses between the creations pass at once, the requests' time-outs stay as they are.
    void refuseFolderCreations() {
        qv::test::shortenRetryPauses(1e-4);
        emulator.addFault("POST", "/api/v4/folders",
                          Fault{Reply::apiError(403, "ForbiddenError", "No rights to documents")},
                          1, -1);
    }

    // The records the service accepted, in the order they came.
    nlohmann::json records() { return communications::all(emulator); }

    // ISO 8601 in UTC, as the filing posts "received_at".
    static std::string utc(std::time_t when) {
        std::tm parts{};
        gmtime_r(&when, &parts);
        return written(parts, "%Y-%m-%dT%H:%M:%SZ");
    }

  public:
    // `count` e-mail communications of the matter received early on the UTC day of `when`,
    // one a minute from midnight on: the day's list runs past a page when `count` is 200.
    static void fillDay(Emulator& emulator, int count, std::time_t when) {
        const std::time_t midnight = when - when % (24 * 3600);
        for (int i = 0; i < count; ++i)
            communications::add(emulator, {{"type", "EmailCommunication"},
                                           {"subject", "Earlier " + std::to_string(i)},
                                           {"body", "b"},
                                           {"received_at", utc(midnight + i * 60)},
                                           {"matter", {{"id", kMatter}}},
                                           {"receivers", nlohmann::json::array()}});
    }

  protected:
    static nlohmann::json contact(std::int64_t id) { return {{"id", id}, {"type", "Contact"}}; }

    // A POSIX zone such as "<-05>5" (five hours west of UTC); none restores the process's own.
    static void setZone(const std::optional<std::string>& zone) {
        static const std::optional<std::string> original = [] {
            const char* tz = std::getenv("TZ");
            return tz ? std::optional<std::string>(tz) : std::nullopt;
        }();
        const std::optional<std::string>& wanted = zone ? zone : original;
        if (wanted)
            setenv("TZ", wanted->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    static std::string localDay(std::time_t when) {
        std::tm parts{};
        localtime_r(&when, &parts);
        return written(parts, "%Y-%m-%d");
    }

    static std::string written(const std::tm& parts, const char* format) {
        char text[32];
        std::strftime(text, sizeof text, format, &parts);
        return text;
    }

    std::string token;
};

}  // namespace qv::test
