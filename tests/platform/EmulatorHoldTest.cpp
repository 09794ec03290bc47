// Held answers: the emulator answers a held request only when the test releases it, so that
// answers can be made to arrive in any order.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "tests/support/Emulator.h"
#include "tests/support/TestEnvironment.h"

using qv::test::Emulator;
using qv::test::RecordedRequest;
using qv::test::Reply;

namespace {

class EmulatorHoldTest : public qv::test::QvTest {
  protected:
    void SetUp() override {
        QvTest::SetUp();
        emulator.route("GET", "/echo", [](const RecordedRequest& r, Emulator&) {
            return Reply::json({{"text", r.param("text").value_or("")}});
        });
    }

    // Asks for "/echo?text=<text>" on a thread of its own; the answer's text joins `arrived`.
    std::thread ask(const std::string& text) {
        return std::thread([this, text] {
            httplib::Client client("127.0.0.1", emulator.port());
            auto answer = client.Get("/echo?text=" + text);
            std::lock_guard lock(mutex);
            arrived.push_back(answer ? nlohmann::json::parse(answer->body).value("text", "")
                                     : std::string("no answer"));
        });
    }

    std::vector<std::string> arrivedSoFar() {
        std::lock_guard lock(mutex);
        return arrived;
    }

    Emulator emulator;
    std::mutex mutex;
    std::vector<std::string> arrived;
};

TEST_F(EmulatorHoldTest, HeldAnswersArriveInTheOrderTheyAreReleased) {
    emulator.holdAnswers("GET", "/echo");
    std::thread first = ask("one");
    ASSERT_TRUE(emulator.waitForHeld(1));
    std::thread second = ask("two");
    ASSERT_TRUE(emulator.waitForHeld(2));
    EXPECT_TRUE(arrivedSoFar().empty());
    EXPECT_EQ(emulator.heldRequests()[0].param("text"), std::string("one"));
    EXPECT_FALSE(emulator.releaseHeld(
        [](const RecordedRequest& r) { return r.param("text") == std::string("three"); }));

    ASSERT_TRUE(emulator.releaseHeld(
        [](const RecordedRequest& r) { return r.param("text") == std::string("two"); }));
    second.join();
    EXPECT_EQ(arrivedSoFar(), (std::vector<std::string>{"two"}));
    emulator.releaseAllHeld();
    first.join();
    EXPECT_EQ(arrivedSoFar(), (std::vector<std::string>{"two", "one"}));

    // After the hold ends, answers go out at once; every request was recorded.
    emulator.stopHolding();
    std::thread third = ask("three");
    third.join();
    EXPECT_EQ(arrivedSoFar().back(), "three");
    EXPECT_EQ(emulator.count("GET", "/echo"), 3u);
    EXPECT_TRUE(emulator.heldRequests().empty());
}

// The fault that loses an answer: the request is served (its handler runs) but the client
// hears nothing until the connection closes.
TEST_F(EmulatorHoldTest, HeldAnswerFaultServesTheRequestAndNeverAnswers) {
    std::atomic<int> served{0};
    emulator.route("POST", "/made", [&served](const RecordedRequest&, Emulator&) {
        ++served;
        return Reply::json({{"data", {{"id", 1}}}}, 201);
    });
    qv::test::Fault held;
    held.holdAnswer = true;
    emulator.addFault("POST", "/made", held);

    std::atomic<bool> answeredAtAll{true}, posted{false};
    std::thread poster([&] {
        httplib::Client client("127.0.0.1", emulator.port());
        answeredAtAll = static_cast<bool>(client.Post("/made", "{}", "application/json"));
        posted = true;
    });
    for (int i = 0; i < 1000 && served.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(served.load(), 1);
    // Freed, the connection closes: the record was made and no answer ever went out. (A
    // release before the server thread waits would pass it by: release until it is done.)
    while (!posted) {
        emulator.releaseStalls();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    poster.join();
    EXPECT_FALSE(answeredAtAll);

    // The fault was for the first request only.
    httplib::Client client("127.0.0.1", emulator.port());
    auto answered = client.Post("/made", "{}", "application/json");
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 201);
    EXPECT_EQ(served.load(), 2);
}

}  // namespace
