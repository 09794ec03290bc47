// Peak memory of having a stored message file parsed: the file is read, encoded and sent in one
// request to a sink on 127.0.0.1 that reads the body and throws it away. Prints how far the
// process's peak resident size grew over its size before the call, against the file's size.
//
//     bench_ParserPeakMemory [megabytes, default 25]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "bench/PeakMemory.h"
#include "bench/Summary.h"
#include "platform/store/Settings.h"
#include "service/VZQApiManager.h"

namespace {

// Answers `connections` requests with {} after reading each body to its end.
class Sink {
  public:
    explicit Sink(int connections) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        ::listen(listener_, 4);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, connections] {
            for (int i = 0; i < connections; ++i)
                serveOne();
        });
    }
    ~Sink() {
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }

  private:
    void serveOne() {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0)
            return;
        std::string head;
        char buffer[1 << 16];
        std::size_t bodyStart = std::string::npos;
        while (bodyStart == std::string::npos) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            head.append(buffer, static_cast<std::size_t>(n));
            bodyStart = head.find("\r\n\r\n");
        }
        long long remaining = 0;
        if (bodyStart != std::string::npos) {
            const std::size_t at = head.find("Content-Length:");
            if (at != std::string::npos)
                remaining = std::atoll(head.c_str() + at + 15);
            remaining -= static_cast<long long>(head.size() - bodyStart - 4);
        }
        while (remaining > 0) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            remaining -= n;
        }
        const char answer[] =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
            "Connection: close\r\n\r\n{}";
        ::send(fd, answer, sizeof answer - 1, MSG_NOSIGNAL);
        ::close(fd);
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Runs one call and waits for its completion; answers whether it was a parsed message.
template <class Call>
bool completes(Call call) {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false, parsed = false;
    call([&](std::optional<nlohmann::json> answer, std::optional<platform::Error>) {
        std::lock_guard lock(mutex);
        finished = true;
        parsed = answer.has_value();
        done.notify_all();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return finished; });
    return parsed;
}

}  // namespace

int main(int argc, char** argv) {
    const long long megabytes = argc > 1 ? std::atoll(argv[1]) : 25;
    const std::size_t size = static_cast<std::size_t>(megabytes) << 20;

    // A stored message is read only from the mail folder: a home of the benchmark's own holds it.
    std::string home = (std::filesystem::temp_directory_path() / "qv-peak-XXXXXX").string();
    if (!::mkdtemp(home.data()))
        return 1;
    platform::settings::overrideForTesting("home", home);
    const std::filesystem::path mail = std::filesystem::path(home) / "Library" / "Mail";
    std::filesystem::create_directories(mail);
    // Written in small pieces, so that the file's bytes are not in this process beforehand.
    const std::string path = (mail / "message.emlx").string();
    qv::bench::writeInPieces(path, size);

    Sink sink(2);
    platform::settings::overrideForTesting("parser.host",
                                           "127.0.0.1:" + std::to_string(sink.port()));
    platform::settings::overrideForTesting("parser.scheme", "http");
    VZQApiManager& client = VZQApiManager::sharedInstance();

    // A first small request brings up the transfer thread and the session's queue.
    completes([&](auto done) { client.decodeEmailFromBytes("warm-up", done); });

    const long long before = qv::bench::restartPeak();
    const bool parsed = completes([&](auto done) { client.decodeEmailFromPath(path, done); });
    const long long peak = qv::bench::statusBytes("VmHWM:");
    std::error_code ec;
    std::filesystem::remove_all(home, ec);

    const double growth = static_cast<double>(peak - before);
    std::printf(
        "file %lld MB: resident before %.1f MB, peak %.1f MB, growth %.1f MB = %.2f x the file%s\n",
        megabytes, before / 1048576.0, peak / 1048576.0, growth / 1048576.0,
        growth / static_cast<double>(size), parsed ? "" : " (no answer)");
    qv::bench::Summary summary("peak resident growth of a parsing request beside the file's size");
    summary.beside("peak growth", growth / 1048576.0, "file", static_cast<double>(megabytes), "MB");
    return parsed ? 0 : 1;
}
