// The transfer's limits: a time-out is a time without data or a window below the floor rate,
// answers have a size limit, and an empty address is never sent.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/net/Net.h"
#include "tests/support/TestEnvironment.h"

namespace {

using namespace platform;
using namespace platform::net;

// The time scale of these tests: a 1-second time-out lasts 50 ms.
constexpr double kScale = 0.05;

class TransferLimitsTest : public qv::test::QvTest {
  protected:
    void SetUp() override {
        QvTest::SetUp();
        setenv("no_proxy", "127.0.0.1", 1);
        setenv("NO_PROXY", "127.0.0.1", 1);
        // Eighty pieces 10 ms apart: 800 ms in all, never long without data.
        server_.Get("/steady", [](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider(
                "text/plain", [](std::size_t offset, httplib::DataSink& sink) {
                    if (offset >= 80 * 100) {
                        sink.done();
                        return true;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    sink.write(std::string(100, 'x').data(), 100);
                    return true;
                });
        });
        // One piece, then nothing until the test ends.
        server_.Get("/stall", [this](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider(
                "text/plain", [this](std::size_t offset, httplib::DataSink& sink) {
                    if (offset == 0) {
                        sink.write("first", 5);
                        return true;
                    }
                    while (!stopping_)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    return false;
                });
        });
        // One byte every 20 ms for two seconds: never silent for long, but far below the
        // floor rate.
        server_.Get("/trickle", [this](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider(
                "text/plain", [this](std::size_t offset, httplib::DataSink& sink) {
                    if (stopping_ || offset >= 100) {
                        sink.done();
                        return true;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    return sink.write("x", 1);
                });
        });
        server_.Get("/large", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string(5000, 'y'), "application/json");
        });
        server_.Get("/large-chunked", [](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("application/json",
                                                  [](std::size_t offset, httplib::DataSink& sink) {
                                                      if (offset >= 5000) {
                                                          sink.done();
                                                          return true;
                                                      }
                                                      sink.write(std::string(500, 'y').data(), 500);
                                                      return true;
                                                  });
        });
        server_.set_tcp_nodelay(true);
        // One request per connection: a stop would otherwise wait for idle ones to time out.
        server_.set_keep_alive_max_count(1);
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::yield();
        clock::setScale(kScale);
    }

    void TearDown() override {
        stopping_ = true;
        server_.stop();
        if (thread_.joinable())
            thread_.join();
        QvTest::TearDown();
    }

    Request get(const std::string& path, double timeout) const {
        Request request;
        request.url = "http://127.0.0.1:" + std::to_string(port_) + path;
        request.timeoutSeconds = timeout;
        return request;
    }

    Result sendAsync(Request request) {
        auto result = std::make_shared<Result>();
        auto done = std::make_shared<std::atomic<bool>>(false);
        sendAsynchronousRequest(std::move(request), [result, done](Result r) {
            *result = std::move(r);
            *done = true;
        });
        EXPECT_TRUE(dispatch::runUntil([&] { return done->load(); }, 20));
        return *result;
    }

  private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
};

const Error kTimedOutError{kTransportErrorDomain, kTimedOut, "The request timed out."};

TEST_F(TransferLimitsTest, ASlowSteadyTransferOutlastsItsTimeOut) {
    // An 8-second time-out lasts 400 ms: half the whole transfer, forty times a piece's gap,
    // and its floor (800 bytes a window) a fifth of what the pieces bring, so that a slow
    // build's late pieces still keep it going.
    Result sync = sendSynchronousRequest(get("/steady", 8));
    ASSERT_FALSE(sync.error) << sync.error->description;
    EXPECT_EQ(sync.data, std::string(8000, 'x'));
    Result async = sendAsync(get("/steady", 8));
    ASSERT_FALSE(async.error) << async.error->description;
    EXPECT_EQ(async.data.size(), 8000u);
}

TEST_F(TransferLimitsTest, AStalledTransferFailsAtItsTimeOut) {
    for (bool synchronous : {true, false}) {
        SCOPED_TRACE(synchronous ? "synchronous" : "asynchronous");
        Result result =
            synchronous ? sendSynchronousRequest(get("/stall", 1)) : sendAsync(get("/stall", 1));
        ASSERT_TRUE(result.error);
        EXPECT_EQ(*result.error, kTimedOutError);
    }
}

TEST_F(TransferLimitsTest, ATrickleBelowTheFloorRateFailsWithinTwiceItsTimeOut) {
    // A 4-second time-out lasts 200 ms; the trickle moves 10 bytes in that time, where the
    // floor asks for 400.
    for (bool synchronous : {true, false}) {
        SCOPED_TRACE(synchronous ? "synchronous" : "asynchronous");
        const auto start = std::chrono::steady_clock::now();
        Result result = synchronous ? sendSynchronousRequest(get("/trickle", 4))
                                    : sendAsync(get("/trickle", 4));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
        ASSERT_TRUE(result.error);
        EXPECT_EQ(*result.error, kTimedOutError);
    }
}

TEST_F(TransferLimitsTest, AnAnswerBeyondTheLimitFailsTheRequest) {
    for (const char* path : {"/large", "/large-chunked"}) {
        SCOPED_TRACE(path);
        Request request = get(path, 60);
        request.maxAnswerBytes = 1000;
        Result result = sendSynchronousRequest(request);
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->domain, kTransportErrorDomain);
        EXPECT_EQ(result.error->code, kAnswerTooLarge);
        EXPECT_EQ(result.error->description,
                  "The answer is larger than the largest answer allowed.");
        EXPECT_TRUE(result.data.empty());
        Result async = sendAsync(request);
        ASSERT_TRUE(async.error);
        EXPECT_EQ(async.error->code, kAnswerTooLarge);

        request.maxAnswerBytes = 5000;
        Result fits = sendSynchronousRequest(request);
        ASSERT_FALSE(fits.error);
        EXPECT_EQ(fits.data.size(), 5000u);
    }
}

TEST_F(TransferLimitsTest, AnEmptyAddressIsNeverSent) {
    Request request;
    request.url = "";
    Result result = sendSynchronousRequest(request);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, kUnsupportedURL);
    Result async = sendAsync(request);
    ASSERT_TRUE(async.error);
    EXPECT_EQ(async.error->code, kUnsupportedURL);
}

}  // namespace
