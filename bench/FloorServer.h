#pragma once

// A server on 127.0.0.1 that reads each request's body in pieces, throws it away and answers at
// once, on the emulator's server library with its connection settings: the floor of libcurl and
// loopback here, holding no copy of what it reads. While recording, it keeps the requests whole.

#include <httplib.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/Emulator.h"

namespace qv::bench {

class FloorServer {
  public:
    struct Answer {
        int status = 200;
        std::string body;  // JSON
    };
    // The answer to a request, by method and raw target (path and query).
    using Answering = std::function<Answer(const std::string& method, const std::string& target)>;

    // By default every request gets a small fixed JSON body (201 for a POST).
    explicit FloorServer(Answering answering = {}) : answering_(std::move(answering)) {
        const auto answer = [this](const httplib::Request& request, httplib::Response& response,
                                   std::string body) {
            Answer a = answering_ ? answering_(request.method, request.target)
                                  : Answer{request.method == "POST" ? 201 : 200, kFixed};
            response.status = a.status;
            if (!a.body.empty())
                response.set_content(a.body, "application/json");
            std::lock_guard lock(mutex_);
            if (recording_) {
                qv::test::RecordedRequest r;
                r.method = request.method;
                r.path = request.path;
                r.target = request.target;
                r.headers.assign(request.headers.begin(), request.headers.end());
                r.body = std::move(body);
                recorded_.push_back(std::move(r));
            }
        };
        const auto withoutBody = [answer](const httplib::Request& request,
                                          httplib::Response& response) {
            answer(request, response, {});
        };
        const auto withBody = [this, answer](const httplib::Request& request,
                                             httplib::Response& response,
                                             const httplib::ContentReader& reader) {
            std::string body;
            const bool keep = recordingNow();
            reader([&](const char* data, std::size_t length) {
                if (keep)
                    body.append(data, length);
                return true;
            });
            answer(request, response, std::move(body));
        };
        server_.Get(".*", withoutBody);
        server_.Delete(".*", withoutBody);
        server_.Post(".*", withBody);
        server_.Put(".*", withBody);
        server_.Patch(".*", withBody);
        server_.set_keep_alive_max_count(100000);
        server_.set_keep_alive_timeout(2);
        server_.set_tcp_nodelay(true);
        // Bound and listening from here: connections wait in the backlog until the loop runs.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~FloorServer() {
        server_.stop();
        thread_.join();
    }
    FloorServer(const FloorServer&) = delete;
    FloorServer& operator=(const FloorServer&) = delete;

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string hostAndPort() const { return "127.0.0.1:" + std::to_string(port_); }

    // Starts keeping every request, bodies included, until `recorded` takes them.
    void record() {
        std::lock_guard lock(mutex_);
        recording_ = true;
        recorded_.clear();
    }
    std::vector<qv::test::RecordedRequest> recorded() {
        std::lock_guard lock(mutex_);
        recording_ = false;
        return std::move(recorded_);
    }

  private:
    static constexpr const char* kFixed = R"({"data":{"id":1}})";

    bool recordingNow() {
        std::lock_guard lock(mutex_);
        return recording_;
    }

    Answering answering_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    bool recording_ = false;
    std::vector<qv::test::RecordedRequest> recorded_;
};

}  // namespace qv::bench
