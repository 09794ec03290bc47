/*
 * Exercises the platform network layer against a cpp-httplib server that each test starts on a
 * loopback port. The NetTest fixture binds and starts the server in SetUp, sends the registered
 * methods on every path through one handler that records each request as a Seen and replies with
 * the Answer registered for its path, and in TearDown releases stalled handlers before stopping
 * it. Tests drive three delivery paths: synchronous sends, asynchronous sends and session data
 * tasks, and HttpClient tasks that complete on the main queue. They then compare what the server
 * saw with what the caller got. A second fixture checks the header values HttpClient builds under
 * locale variables set for each case.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/net/Net.h"
#include "platform/store/Settings.h"
#include "tests/support/TestEnvironment.h"

namespace {

using namespace platform;
using namespace platform::net;

// What the test server was sent.
struct Seen {
    std::string method;
    std::string path;
    std::multimap<std::string, std::string> headers;  // names as sent
    // Kept whole as received, so a test can compare it byte for byte with what it sent, as with
    // the 1 MiB PUT body.
    std::string body;
};

// What the test server answers on a path.
struct Answer {
    // A path with no registered Answer gets these defaults: status 200, text/plain, body "ok".
    // Every test on "/echo" relies on them.
    int status = 200;
    std::string contentType = "text/plain";
    std::string body = "ok";
    bool stall = false;  // holds the answer back until the test ends
};

// A port on 127.0.0.1 that nothing listens on.
int closedPort() {
    // Binding to port 0 lets the kernel pick a free loopback port, which getsockname reads back.
    // The socket is closed without listening, so a connect to that port is refused.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// State under mutex_ is shared between the server's handler threads and the test's thread. SetUp
// must have bound and started the server before url() or any request is used.
class NetTest : public qv::test::QvTest {
  protected:
    void SetUp() override {
        QvTest::SetUp();
        // A proxy of the developer's must not see the test's loopback traffic.
        setenv("no_proxy", "127.0.0.1", 1);
        // Both spellings are set, since either may be the one read.
        setenv("NO_PROXY", "127.0.0.1", 1);
        // Up to 64 handlers can run at once, enough for the 40 concurrent requests of one test
        // plus any stalled handlers.
        server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
        // One connection may carry up to 1000 requests, so the reuse tests can see every request
        // go over a single connection.
        server_.set_keep_alive_max_count(1000);
        auto handler = [this](const httplib::Request& request, httplib::Response& response) {
            serve(request, response);
        };
        // The pattern ".*" matches every path, so all requests of these methods reach serve.
        server_.Get(".*", handler);
        server_.Post(".*", handler);
        server_.Put(".*", handler);
        server_.Patch(".*", handler);
        server_.Delete(".*", handler);
        server_.set_tcp_nodelay(true);
        // The callback below writes to this local through a reference, and it is read right after
        // bind_to_any_port returns.
        int listening = -1;
        // Runs on the listening socket as bind_to_any_port creates it. It keeps the descriptor for
        // the listen call below and sets SO_REUSEADDR so the address can be bound again while old
        // connections linger.
        server_.set_socket_options([&listening](socket_t fd) {
            listening = fd;
            int yes = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        // Returns the port the kernel chose, or a negative value if binding failed.
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        // cpp-httplib listens with a backlog of 5: a burst of connections beyond it would wait
        // for the client's SYN to be sent again, a second later.
        ASSERT_EQ(listen(listening, 128), 0);
        // The accept loop runs on thread_ until stop() is called in TearDown.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // A stop before the accept loop runs would be lost.
        while (!server_.is_running())
            std::this_thread::yield();
    }

    // Handlers are released before stop(). A handler still waiting on released_cv_ would keep the
    // server's thread busy, and the join below would not return.
    void TearDown() override {
        {
            std::lock_guard lock(mutex_);
            // Set under mutex_ so that the wait predicate in serve sees it.
            released_ = true;
        }
        released_cv_.notify_all();
        server_.stop();
        if (thread_.joinable())
            thread_.join();
        QvTest::TearDown();
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    // The server closes every connection after its answer, since stopping it would otherwise
    // wait for idle connections to time out; a test of reuse keeps them open.
    void keepConnectionsOpen() {
        std::lock_guard lock(mutex_);
        // serve reads this flag under the same lock, so it takes effect for every answer sent
        // after the call.
        keepOpen_ = true;
    }

    void answer(const std::string& path, Answer a) {
        std::lock_guard lock(mutex_);
        // Replaces any earlier Answer for the path. The key must equal request.path exactly as the
        // server sees it.
        answers_[path] = std::move(a);
    }

    std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        // Returns a copy, so the caller can read it while handler threads keep appending. Each
        // call copies again.
        return seen_;
    }

    Request get(const std::string& path) {
        // Only the URL is set; method, headers, body and limits keep Request's defaults.
        Request request;
        request.url = url(path);
        return request;
    }

    // Path 2, driven from the main thread so that a delivery to the main queue would show.
    struct Delivered {
        Result result;
        // Defaults to true, so a Delivered{} returned after a timeout fails the onMainThread check
        // instead of passing it.
        bool onMainThread = true;
        std::thread::id thread;
    };
    Delivered sendAsync(Request request) {
        // State is held by shared_ptr so the callback can still write to it if runUntil gives up
        // and this frame returns first.
        auto delivered = std::make_shared<std::optional<Delivered>>();
        auto done = std::make_shared<std::atomic<bool>>(false);
        sendAsynchronousRequest(std::move(request), [delivered, done](Result result) {
            *delivered =
                Delivered{std::move(result), dispatch::isMainThread(), std::this_thread::get_id()};
            *done = true;
        });
        // runUntil serves the main queue on this thread while waiting. A delivery wrongly posted
        // there would still arrive and would show as onMainThread.
        EXPECT_TRUE(dispatch::runUntil([&] { return done->load(); }, 20));
        // done is stored after *delivered, so once done reads true the result is complete. A
        // timeout returns the default Delivered.
        return done->load() ? **delivered : Delivered{};
    }

    // Path 3: the completion must come through the main queue, served here by runUntil.
    struct TaskAnswer {
        std::optional<Response> response;
        std::optional<nlohmann::json> decoded;
        std::optional<Error> error;
        bool onMainQueue = false;
    };
    TaskAnswer runTask(Request request) {
        auto answer = std::make_shared<TaskAnswer>();
        auto done = std::make_shared<std::atomic<bool>>(false);
        // The client lives until runUntil returns, which covers the whole task whenever it
        // completes in time.
        HttpClient client;
        client.runTask(std::move(request), [answer, done](const std::optional<Response>& response,
                                                          std::optional<nlohmann::json> decoded,
                                                          std::optional<Error> error) {
            answer->response = response;
            answer->decoded = std::move(decoded);
            answer->error = std::move(error);
            // Both checks are needed: being on the main thread alone would also hold for a call
            // made directly from runUntil's waiting loop rather than from a queued main-queue
            // task.
            answer->onMainQueue = dispatch::isMainThread() && dispatch::insideMainQueueTask();
            *done = true;
        });
        EXPECT_TRUE(dispatch::runUntil([&] { return done->load(); }, 20));
        return *answer;
    }

  private:
    // Runs on the server's pool threads. The request is recorded before its answer is chosen, so
    // even a stalled request already shows in seen().
    void serve(const httplib::Request& request, httplib::Response& response) {
        Answer a;
        {
            std::unique_lock lock(mutex_);
            Seen s{request.method, request.path, {}, request.body};
            for (const auto& [name, value] : request.headers) {
                // cpp-httplib files the peer's addresses among the headers.
                if (!name.starts_with("REMOTE_") && !name.starts_with("LOCAL_")) {
                    s.headers.emplace(name, value);
                }
            }
            seen_.push_back(std::move(s));
            if (auto found = answers_.find(request.path); found != answers_.end()) {
                // The Answer is copied out under the lock, so a later answer() call cannot change
                // a reply already in progress.
                a = found->second;
            }
            if (a.stall) {
                // The wait releases mutex_ while blocked, so other handlers, answer() and seen()
                // keep working until TearDown sets released_.
                released_cv_.wait(lock, [&] { return released_; });
            }
            if (!keepOpen_)
                response.set_header("Connection", "close");
        }
        // Filled outside the lock, since the response belongs to this handler alone.
        response.status = a.status;
        response.set_content(a.body, a.contentType.c_str());
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    // Guards released_, keepOpen_, answers_ and seen_, which handler threads and the test's thread
    // all touch.
    std::mutex mutex_;
    std::condition_variable released_cv_;
    bool released_ = false;
    bool keepOpen_ = false;
    std::map<std::string, Answer> answers_;
    // Kept in the order the handlers ran, which tests use to index particular requests.
    std::vector<Seen> seen_;
};

// Collapses repeated header names into one entry, so a duplicate does not show here. Tests that
// care check the count on the multimap itself.
std::set<std::string> namesOf(const Seen& s) {
    std::set<std::string> names;
    for (const auto& [name, value] : s.headers)
        names.insert(name);
    return names;
}

// A 500 is still a completed transfer: the synchronous path reports no error and passes status,
// URL, type and body on. Judging the status is left to HttpClient, as the later cases show.
TEST_F(NetTest, SynchronousRequestWithErrorStatusGivesBodyAndNoError) {
    answer("/boom", {500, "text/plain", "boom"});
    Result result = sendSynchronousRequest(get("/boom"));
    EXPECT_FALSE(result.error);
    ASSERT_TRUE(result.response);
    EXPECT_EQ(result.response->status, 500);
    EXPECT_EQ(result.response->url, url("/boom"));
    EXPECT_EQ(result.response->mimeType(), "text/plain");
    EXPECT_EQ(result.data, "boom");
}

TEST_F(NetTest, ResponseKeepsHeadersInOrder) {
    Result result = sendSynchronousRequest(get("/echo"));
    ASSERT_TRUE(result.response);
    std::vector<std::string> names;
    for (const auto& [name, value] : result.response->headers)
        names.push_back(name);
    // cpp-httplib writes its headers sorted by name.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << testing::PrintToString(names);
    // The server sends "Content-Length", so looking it up in lower case shows that header()
    // matches names without regard to case. The value 2 is the length of the default body "ok".
    EXPECT_EQ(result.response->header("content-length"), "2");
}

TEST_F(NetTest, AsynchronousRequestCompletesOffTheMainThread) {
    answer("/json", {200, "application/json", R"({"a":1})"});
    Delivered delivered = sendAsync(get("/json"));
    // sendAsync runs on the main thread, so a completion delivered there would set onMainThread.
    EXPECT_FALSE(delivered.onMainThread);
    EXPECT_NE(delivered.thread, std::this_thread::get_id());
    EXPECT_FALSE(delivered.result.error);
    EXPECT_EQ(delivered.result.data, R"({"a":1})");
}

TEST_F(NetTest, SessionDataTasksCompleteOneAtATimeOffTheMainThread) {
    constexpr int kTasks = 8;
    struct Counts {
        // inside counts completions running right now. mostInside keeps the highest value inside
        // ever reached.
        std::atomic<int> done{0}, inside{0}, mostInside{0}, onMain{0}, answered{0};
    };
    auto counts = std::make_shared<Counts>();
    for (int i = 0; i < kTasks; ++i) {
        URLSession::shared().dataTask(get("/echo"), [counts](Result result) {
            const int now = ++counts->inside;
            int most = counts->mostInside.load();
            // compare_exchange_weak reloads most when it fails, so the loop ends once mostInside
            // is at least now. If two completions overlapped, inside would reach 2 and store 2,
            // and the final check would fail.
            while (now > most && !counts->mostInside.compare_exchange_weak(most, now)) {
            }
            if (dispatch::isMainThread())
                ++counts->onMain;
            if (!result.error && result.data == "ok")
                ++counts->answered;
            --counts->inside;
            ++counts->done;
        });
    }
    // ASSERT rather than EXPECT, so the counts below are read only after all eight completions
    // ran.
    ASSERT_TRUE(dispatch::runUntil([&] { return counts->done == kTasks; }, 20));
    EXPECT_EQ(counts->onMain, 0);
    EXPECT_EQ(counts->answered, kTasks);
    // A value of 1 shows the session never ran two completions at the same time.
    EXPECT_EQ(counts->mostInside, 1);
}

TEST_F(NetTest, ManyConcurrentAsynchronousRequestsAllComplete) {
    constexpr int kRequests = 40;
    auto answers = std::make_shared<std::mutex>();
    auto bodies = std::make_shared<std::set<std::string>>();
    auto done = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < kRequests; ++i) {
        const std::string path = "/item/" + std::to_string(i);
        // Each path is answered with its own text, so 40 distinct bodies show that every
        // completion got its own answer and not another request's.
        answer(path, {200, "text/plain", path});
        sendAsynchronousRequest(get(path), [=](Result result) {
            if (!result.error && result.response && result.response->status == 200) {
                std::lock_guard lock(*answers);
                bodies->insert(result.data);
            }
            ++*done;
        });
    }
    ASSERT_TRUE(dispatch::runUntil([&] { return done->load() == kRequests; }, 30));
    // Every callback has finished by now; the lock is still taken to read bodies under the mutex
    // that guarded its writes.
    std::lock_guard lock(*answers);
    EXPECT_EQ(bodies->size(), static_cast<size_t>(kRequests));
    // Exactly 40 requests seen means nothing was retried or sent twice.
    EXPECT_EQ(seen().size(), static_cast<size_t>(kRequests));
}

TEST_F(NetTest, SequentialRequestsReuseOneConnection) {
    keepConnectionsOpen();
    // The counter is compared as a difference, so connections opened by earlier tests do not
    // count.
    const long before = connectionsOpenedForTesting();
    for (int i = 0; i < 10; ++i) {
        Request request = get("/echo");
        // The last one lets the server go at once instead of holding the connection.
        if (i == 9)
            request.setHeader("Connection", "close");
        Result result = sendSynchronousRequest(request);
        // The streamed description is evaluated only when the assertion fails, that is, only when
        // error is set.
        ASSERT_FALSE(result.error) << result.error->description;
    }
    // A difference of 1 means all ten requests went over the same connection.
    EXPECT_EQ(connectionsOpenedForTesting() - before, 1);
    EXPECT_EQ(seen().size(), 10u);
}

// A worker that waits for its answer anyway does the transfer itself: each call returns once
// its request was answered, over the connection that the synchronous requests keep, while the
// completions still come where each path delivers them.
TEST_F(NetTest, AWorkersTasksTransferOnItsOwnThreadAndCompleteWhereTheirPathSays) {
    keepConnectionsOpen();
    answer("/json", {200, "application/json", R"({"a":1})"});
    const long before = connectionsOpenedForTesting();
    // Shadows the file's Seen within this test.
    struct Seen {
        std::size_t requestsAtReturn = 0;
        std::atomic<int> onMainQueue{0}, offMainThread{0}, decoded{0};
    };
    auto got = std::make_shared<Seen>();
    std::vector<std::size_t> requestsAtReturn;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // This first request opens the connection that the later transfers reuse, and it is the
        // first of the seven requests seen, so the counts at return start at 2. An ASSERT here
        // only returns from the lambda; done then stays false, and the runUntil below fails.
        ASSERT_FALSE(sendSynchronousRequest(get("/json")).error);
        HttpClient client;
        for (int i = 0; i < 3; ++i) {
            client.runTask(get("/json"),
                           [got](const std::optional<Response>&,
                                 std::optional<nlohmann::json> decoded, std::optional<Error>) {
                               if (dispatch::isMainThread() && dispatch::insideMainQueueTask())
                                   ++got->onMainQueue;
                               if (decoded && (*decoded)["a"] == 1)
                                   ++got->decoded;
                           });
            // Recorded right after runTask returns. It already includes this request only if the
            // transfer was done on this thread before the call returned.
            requestsAtReturn.push_back(seen().size());
            Request last = get("/json");
            // The last one lets the server go at once instead of holding the connection.
            if (i == 2)
                last.setHeader("Connection", "close");
            URLSession::shared().dataTask(last, [got](Result result) {
                if (!dispatch::isMainThread() && !result.error)
                    ++got->offMainThread;
            });
            requestsAtReturn.push_back(seen().size());
        }
        done = true;
    });
    // The main thread serves the main queue here, which is where the three runTask completions
    // must arrive.
    ASSERT_TRUE(dispatch::runUntil(
        [&] { return done && got->onMainQueue == 3 && got->offMainThread == 3; }, 20));
    worker.join();
    // One synchronous request and six tasks, each answered before its call returned: 2 through 7
    // in order.
    EXPECT_EQ(requestsAtReturn, (std::vector<std::size_t>{2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(got->decoded, 3);
    // All seven requests, from both task kinds, went over the one connection opened by the
    // synchronous request.
    EXPECT_EQ(connectionsOpenedForTesting() - before, 1);
}

// A copy of a request, as a resend keeps one, shares its body's bytes instead of copying them,
// and the transfer sends them whole.
TEST_F(NetTest, CopiesOfARequestShareItsBody) {
    Request request = get("/echo");
    request.method = "PUT";
    request.body = std::string(1 << 20, 'b');
    // A copy made before sending shares the 1 MiB buffer with the original.
    const Request kept = request;
    EXPECT_TRUE(kept.body.sharesWith(request.body));
    EXPECT_EQ(kept.body.size(), std::size_t{1} << 20);
    ASSERT_FALSE(sendSynchronousRequest(request).error);
    ASSERT_EQ(seen().size(), 1u);
    // The whole megabyte arrived, so sharing the bytes did not shorten the transfer.
    EXPECT_EQ(seen()[0].body, std::string(1 << 20, 'b'));

    const Request empty;
    EXPECT_TRUE(empty.body.empty());
    EXPECT_EQ(empty.body, "");
    // Empty bodies hold no bytes, so two of them share nothing.
    EXPECT_FALSE(empty.body.sharesWith(Request{}.body));
}

// A thread keeps its handle from one transfer to the next: nothing of one request's method,
// body or answer limit may reach the next.
TEST_F(NetTest, AKeptHandleCarriesNothingOverFromOneTransferToTheNext) {
    answer("/seven", {200, "text/plain", "1234567"});
    struct Step {
        const char* name;
        std::string method;
        std::string body;
        std::optional<std::uint64_t> limit;
        std::string seenMethod, seenBody;
        std::optional<long> errorCode;  // of kTransportErrorDomain
        std::string data;
    };
    // The HEAD step expects no data, and the GET after it must get the body back. The limited step
    // caps the answer at 3 of its 7 bytes and must fail with kAnswerTooLarge, and the step after
    // it must not inherit the cap. Bodies sent by PUT and POST must not reach the GET or DELETE
    // after them, and an empty POST must send no leftover body.
    const std::vector<Step> steps = {
        {"head", "HEAD", "", std::nullopt, "HEAD", "", std::nullopt, ""},
        {"get after head", "GET", "", std::nullopt, "GET", "", std::nullopt, "1234567"},
        {"put", "PUT", "abc", std::nullopt, "PUT", "abc", std::nullopt, "1234567"},
        {"get after put", "GET", "", std::nullopt, "GET", "", std::nullopt, "1234567"},
        {"limited", "GET", "", 3, "GET", "", kAnswerTooLarge, ""},
        {"unlimited after limited", "GET", "", std::nullopt, "GET", "", std::nullopt, "1234567"},
        {"post", "POST", "x=1", std::nullopt, "POST", "x=1", std::nullopt, "1234567"},
        {"delete after post", "DELETE", "", std::nullopt, "DELETE", "", std::nullopt, "1234567"},
        {"empty post", "POST", "", std::nullopt, "POST", "", std::nullopt, "1234567"},
    };
    std::vector<Result> results;
    // All steps run on one worker thread, so the same kept handle serves every transfer.
    std::thread worker([&] {
        for (const Step& step : steps) {
            Request request = get("/seven");
            request.method = step.method;
            request.body = step.body;
            request.maxAnswerBytes = step.limit;
            results.push_back(sendSynchronousRequest(request));
        }
    });
    // results is written by the worker without a lock, so it is read only after the join.
    worker.join();
    ASSERT_EQ(results.size(), steps.size());
    ASSERT_EQ(seen().size(), steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        EXPECT_EQ(seen()[i].method, step.seenMethod) << step.name;
        EXPECT_EQ(seen()[i].body, step.seenBody) << step.name;
        if (step.errorCode) {
            ASSERT_TRUE(results[i].error) << step.name;
            EXPECT_EQ(results[i].error->code, *step.errorCode) << step.name;
        } else {
            EXPECT_FALSE(results[i].error) << step.name;
            EXPECT_EQ(results[i].data, step.data) << step.name;
        }
    }
}

// A caller that waits for its data task anyway gets the completion on its own thread before
// the call returns, in the session queue's turn; without saying so, on the session's thread.
TEST_F(NetTest, AWaitingCallersDataTaskCompletesInPlace) {
    struct Seen {
        std::thread::id thread;
        bool completedBeforeReturn = false;
        std::string data;
    };
    Seen waiting, other;
    std::thread::id workerId;
    std::thread worker([&] {
        workerId = std::this_thread::get_id();
        {
            // Only while this object is alive does a data task on this thread complete before
            // dataTask returns.
            const URLSession::CallerWaits waits;
            bool returned = false;
            URLSession::shared().dataTask(get("/echo"), [&](Result result) {
                waiting.thread = std::this_thread::get_id();
                waiting.completedBeforeReturn = !returned;
                waiting.data = result.data;
            });
            // Set after dataTask returns, so the callback sees false only if it ran inside the
            // call.
            returned = true;
        }
        // This task is made outside the CallerWaits scope. The worker still blocks on the group,
        // but the completion comes on the session's thread.
        dispatch::Group group;
        group.enter();
        URLSession::shared().dataTask(get("/echo"), [&](Result result) {
            other.thread = std::this_thread::get_id();
            other.data = result.data;
            group.leave();
        });
        group.wait();
    });
    worker.join();
    EXPECT_EQ(waiting.thread, workerId);
    EXPECT_TRUE(waiting.completedBeforeReturn);
    EXPECT_EQ(waiting.data, "ok");
    EXPECT_NE(other.thread, workerId);
    EXPECT_EQ(other.data, "ok");
}

struct HeaderCase {
    const char* name;
    std::string method;
    Headers headers;
    std::string body;
    // The full set of header names the server may see; any extra header, such as a default one the
    // transport adds, fails the case.
    std::set<std::string> expectedNames;
    // Exact values; each of these names must also appear exactly once.
    std::multimap<std::string, std::string> expectedValues;
};

TEST_F(NetTest, SendsExactlyTheRequestsHeaders) {
    const std::string big(2 * 1024 * 1024, 'x');  // large enough for curl to want "Expect"
    // "get" checks that a CR LF inside a value does not start a new header: the server sees one
    // X-Split with the line break removed. "large post" must arrive without an Expect header.
    // "put" sends its own Content-Type and Accept in place of any defaults. "patch" gets
    // Content-Length 3 for "p=1". "delete" has no body, so it gets no Content-Length.
    const std::vector<HeaderCase> cases = {
        {"get",
         "GET",
         {{"X-Split", "a\r\nX-Injected: 1"}},
         "",
         {"Host", "X-Split"},
         {{"X-Split", "aX-Injected: 1"}}},
        {"large post", "POST", {{"X-Trace", "7"}}, big, {"Host", "Content-Length", "X-Trace"}, {}},
        {"put with its own types",
         "PUT",
         {{"Content-Type", "application/json"}, {"Accept", "application/json"}},
         R"({"a":1})",
         {"Host", "Content-Length", "Content-Type", "Accept"},
         {{"Content-Type", "application/json"}, {"Accept", "application/json"}}},
        {"patch", "PATCH", {}, "p=1", {"Host", "Content-Length"}, {{"Content-Length", "3"}}},
        {"delete", "DELETE", {}, "", {"Host"}, {}},
    };
    for (const auto& c : cases) {
        Request request = get("/echo");
        request.method = c.method;
        request.headers = c.headers;
        request.body = c.body;
        Result result = sendSynchronousRequest(request);
        ASSERT_FALSE(result.error) << c.name << ": " << result.error->description;
        ASSERT_FALSE(seen().empty()) << c.name;
        // A copy of the last request seen, which is the one this case sent.
        const Seen s = seen().back();
        EXPECT_EQ(s.method, c.method) << c.name;
        EXPECT_EQ(s.body, c.body) << c.name;
        EXPECT_EQ(namesOf(s), c.expectedNames) << c.name;
        for (const auto& [name, value] : c.expectedValues) {
            // The count catches a duplicate header that namesOf would hide.
            EXPECT_EQ(s.headers.count(name), 1u) << c.name << ": " << name;
            auto found = s.headers.find(name);
            if (found != s.headers.end()) {
                EXPECT_EQ(found->second, value) << c.name;
            }
        }
    }
}

TEST_F(NetTest, TimeOutGoesThroughTheClock) {
    // The handler holds the answer back until TearDown, so only the timeout can end the request.
    answer("/stall", {200, "text/plain", "late", /*stall=*/true});
    std::mutex mutex;
    std::vector<double> asked;
    // Records each duration asked of the clock. The single 60 expected below shows the transfer
    // took its timeout through the clock, with the request's own value.
    clock::setObserver([&](double seconds) {
        std::lock_guard lock(mutex);
        asked.push_back(seconds);
    });
    // Scaling the clock down keeps the 60-second timeout from taking that long in the test.
    clock::setScale(0.01);
    Request request = get("/stall");
    request.timeoutSeconds = 60;
    Result result = sendSynchronousRequest(request);
    // Cleared before any ASSERT can return, since the observer refers to this test's locals.
    clock::setObserver({});
    ASSERT_TRUE(result.error);
    EXPECT_EQ(*result.error, (Error{kTransportErrorDomain, kTimedOut, "The request timed out."}));
    EXPECT_FALSE(result.response);
    std::lock_guard lock(mutex);
    EXPECT_EQ(asked, std::vector<double>{60});
}

struct TransportCase {
    const char* name;
    std::string url;
    std::string method;
    long code;
};

TEST_F(NetTest, TransportFailuresAreErrorsOfTheirKind) {
    // A closed port is refused, giving kCannotConnectToHost. An empty URL and a file URL are not
    // web addresses, giving kUnsupportedURL. A method carrying its own request line and CR LF
    // gives kUnknown.
    const std::vector<TransportCase> cases = {
        {"refused", "http://127.0.0.1:" + std::to_string(closedPort()) + "/", "GET",
         kCannotConnectToHost},
        {"empty address", "", "GET", kUnsupportedURL},
        {"not the web", "file:///etc/hostname", "GET", kUnsupportedURL},
        {"broken method", url("/echo"), "GET /x HTTP/1.1\r\nX:", kUnknown},
    };
    for (const auto& c : cases) {
        Request request;
        request.url = c.url;
        request.method = c.method;
        Result result = sendSynchronousRequest(request);
        ASSERT_TRUE(result.error) << c.name;
        EXPECT_EQ(result.error->domain, kTransportErrorDomain) << c.name;
        EXPECT_EQ(result.error->code, c.code) << c.name << ": " << result.error->description;
        EXPECT_FALSE(result.response) << c.name;
        EXPECT_TRUE(result.data.empty()) << c.name;
    }
    // None of the cases reached the server, not even the one aimed at "/echo".
    EXPECT_TRUE(seen().empty());
    const Result after = sendSynchronousRequest(get("/echo"));
    EXPECT_FALSE(after.error);  // the engine goes on after failures
}

struct TaskCase {
    const char* name;
    Answer answer;
    std::optional<Error> error;
    // A refused status can carry both an error and a decoded body.
    std::optional<nlohmann::json> decoded;
};

TEST_F(NetTest, HttpClientJudgesAnswersAndDeliversOnTheMainQueue) {
    // The cases show the rules: a 2xx answer decodes its body when the type is application/json,
    // text/json or text/javascript, with parameters such as charset ignored. Any other status
    // gives kBadStatus with a message named after the status, plus the decoded body when it
    // parses. A 200 HTML answer with a body is an unacceptable type, but an empty one gives
    // neither error nor data. A 200 JSON answer that does not parse gives kCannotDecodeContent.
    const std::vector<TaskCase> cases = {
        {"json", {200, "application/json", R"({"a":[1,2]})"}, {}, nlohmann::json{{"a", {1, 2}}}},
        {"javascript with charset",
         {201, "text/javascript; charset=utf-8", "[1]"},
         {},
         nlohmann::json::array({1})},
        {"text/json", {200, "text/json", "3"}, {}, nlohmann::json(3)},
        // A refused status hands its JSON body on with the error: the service's envelope.
        {"404 json",
         {404, "application/json", R"({"error":{"message":"gone"}})"},
         Error{kHttpClientErrorDomain, kBadStatus, "Request failed: not found (404)"},
         nlohmann::json{{"error", {{"message", "gone"}}}}},
        {"422 not json",
         {422, "application/json", "{oops"},
         Error{kHttpClientErrorDomain, kBadStatus, "Request failed: client error (422)"},
         {}},
        {"403 xml",
         {403, "application/xml", "<Error><Code>AccessDenied</Code></Error>"},
         Error{kHttpClientErrorDomain, kBadStatus, "Request failed: forbidden (403)"},
         {}},
        {"500 empty",
         {500, "text/html", ""},
         Error{kHttpClientErrorDomain, kBadStatus, "Request failed: internal server error (500)"},
         {}},
        {"html body",
         {200, "text/html", "<p>hi</p>"},
         Error{kHttpClientErrorDomain, kUnacceptableContentType,
               "Request failed: unacceptable content-type: text/html"},
         {}},
        {"html empty", {200, "text/html", ""}, {}, {}},
        {"not json",
         {200, "application/json", "{oops"},
         Error{kHttpClientErrorDomain, kCannotDecodeContent,
               "The data couldn't be read because it isn't in the correct format."},
         {}},
    };
    for (const auto& c : cases) {
        // c refers into cases, so the pointer difference is its index; the third case is served on
        // "/case/2". Each case gets its own path, so no Answer replaces another's.
        const std::string path = "/case/" + std::to_string(&c - cases.data());
        answer(path, c.answer);
        TaskAnswer got = runTask(get(path));
        EXPECT_TRUE(got.onMainQueue) << c.name;
        ASSERT_TRUE(got.response) << c.name;
        EXPECT_EQ(got.response->status, c.answer.status) << c.name;
        EXPECT_EQ(got.response->header("Content-Type"), c.answer.contentType) << c.name;
        // Compares the whole Error, description included.
        EXPECT_EQ(got.error, c.error) << c.name;
        EXPECT_EQ(got.decoded, c.decoded) << c.name;
    }
}

TEST_F(NetTest, HttpClientPassesTransportErrorsOn) {
    Request request;
    request.url = "http://127.0.0.1:" + std::to_string(closedPort()) + "/";
    TaskAnswer got = runTask(request);
    EXPECT_TRUE(got.onMainQueue);
    EXPECT_FALSE(got.response);
    EXPECT_FALSE(got.decoded);
    // The transport's error is passed on unchanged, still on the main queue, with no response and
    // no decoded body.
    EXPECT_EQ(got.error, (Error{kTransportErrorDomain, kCannotConnectToHost,
                                "Could not connect to the server."}));
}

TEST_F(NetTest, JsonRequestCarriesOnlyLanguageAndAgent) {
    HttpClient client;
    answer("/json", {200, "application/json", "{}"});
    // The request is only built here; the server sees it when runTask sends it below.
    Request request = client.jsonRequest("PATCH", url("/json"));
    EXPECT_EQ(request.method, "PATCH");
    EXPECT_TRUE(request.body.empty());
    TaskAnswer got = runTask(request);
    EXPECT_FALSE(got.error);
    ASSERT_EQ(seen().size(), 1u);
    const Seen s = seen().front();
    // Besides Host and Content-Length, the built request adds only these two headers, with no
    // Accept or Content-Type.
    EXPECT_EQ(namesOf(s),
              (std::set<std::string>{"Host", "Content-Length", "Accept-Language", "User-Agent"}));
    EXPECT_EQ(s.headers.find("Accept-Language")->second, HttpClient::acceptLanguage());
    EXPECT_EQ(s.headers.find("User-Agent")->second, HttpClient::userAgent());
}

// The builder's header values need no server.
class HttpClientHeadersTest : public qv::test::QvTest {};

// Sets the locale variables of one case and puts the old ones back afterwards.
class LocaleVariables {
  public:
    // All four variables are saved and unset first, and then only the case's own are set, so
    // nothing from the surrounding environment reaches a case.
    explicit LocaleVariables(const std::map<std::string, std::string>& values) {
        for (const char* name : kNames) {
            if (const char* old = std::getenv(name))
                saved_[name] = old;
            unsetenv(name);
        }
        for (const auto& [name, value] : values)
            setenv(name.c_str(), value.c_str(), 1);
    }
    // Two copies would each put the old values back.
    LocaleVariables(const LocaleVariables&) = delete;
    LocaleVariables& operator=(const LocaleVariables&) = delete;
    // Unsets all four, then restores only those that had values, so a variable that was unset
    // before stays unset.
    ~LocaleVariables() {
        for (const char* name : kNames)
            unsetenv(name);
        for (const auto& [name, value] : saved_)
            setenv(name.c_str(), value.c_str(), 1);
    }

  private:
    // The variables that decide the language, as the cases use them.
    static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::map<std::string, std::string> saved_;
};

TEST_F(HttpClientHeadersTest, AcceptLanguageFollowsTheUsersLanguages) {
    // No variables, C or C.UTF-8 give "en". LC_ALL wins over LANG, and LC_MESSAGES wins over LANG.
    // The codeset and the "@" part are dropped, and "_" becomes "-". An empty LANGUAGE is ignored,
    // but a set one wins over LANG and lists languages in order with duplicates dropped. q falls
    // by 0.1 each step, and the list stops at six, so g and h of eight are left out.
    const std::vector<std::pair<std::map<std::string, std::string>, std::string>> cases = {
        {{}, "en;q=1"},
        {{{"LANG", "C"}}, "en;q=1"},
        {{{"LANG", "de_DE.UTF-8"}}, "de-DE;q=1"},
        {{{"LC_ALL", "fr_FR.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, "fr-FR;q=1"},
        {{{"LC_MESSAGES", "pt_BR@euro"}, {"LANG", "de_DE"}}, "pt-BR;q=1"},
        {{{"LANGUAGE", ""}, {"LANG", "C.UTF-8"}}, "en;q=1"},
        {{{"LANGUAGE", "de_DE:fr:de_DE:en"}, {"LANG", "it_IT"}}, "de-DE;q=1, fr;q=0.9, en;q=0.8"},
        {{{"LANGUAGE", "a:b:c:d:e:f:g:h"}}, "a;q=1, b;q=0.9, c;q=0.8, d;q=0.7, e;q=0.6, f;q=0.5"},
    };
    for (const auto& [variables, expected] : cases) {
        // Constructed anew for each case, so its destructor puts the variables back before the
        // next case sets its own.
        LocaleVariables set(variables);
        EXPECT_EQ(HttpClient::acceptLanguage(), expected) << testing::PrintToString(variables);
    }
}

TEST_F(HttpClientHeadersTest, UserAgentNamesHostVersionAndSystemInAscii) {
    utsname system{};
    // The system part of the agent is the kernel release that uname reports.
    ASSERT_EQ(uname(&system), 0);
    const std::string release = system.release;
    EXPECT_EQ(HttpClient::userAgent(), "platform_tests/1.0 (Mac OS X " + release + ")");
    // The version is cut to its ASCII part, so "2.5" followed by non-ASCII bytes becomes "2.5".
    // Without an override, the version is 1.0.
    settings::overrideForTesting("host.version", "2.5\xce\xb2");  // a Greek beta
    EXPECT_EQ(HttpClient::userAgent(), "platform_tests/2.5 (Mac OS X " + release + ")");
}

}  // namespace
