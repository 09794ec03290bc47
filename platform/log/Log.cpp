/*
 * Sends each log line to standard error and, when its socket exists, to syslog, unless live
 * Capture objects take it. Each Capture adds itself to a global list when built and leaves it when
 * destroyed. write copies the line into each under the global mutex, and each capture guards its
 * own lines with its own mutex, taken inside the global one. The system log is probed once and, if
 * reachable, left open.
 */
#include "platform/log/Log.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform::log {

namespace {

std::mutex g_mutex;
std::vector<Capture*> g_captures;

bool echoWhileCapturing() {
    static const bool echo = std::getenv("QUORVANE_LOG_ECHO") != nullptr;
    return echo;
}

// Whether the system log has a socket, asked once: without one the C library would try to
// connect again for every line.
bool syslogReachable() {
    // Worked out once by the first caller, as a function-local static; a failed socket or connect
    // leaves syslog unused for the rest of the process.
    static const bool reachable = [] {
        const int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (probe < 0)
            return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address is zero-filled and at most its size minus one bytes are copied, so the path
        // always ends in a terminator.
        std::strncpy(address.sun_path, _PATH_LOG, sizeof address.sun_path - 1);
        const bool connected =
            ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(probe);
        if (connected)
            openlog("Quorvane", LOG_PID | LOG_NDELAY, LOG_USER);  // connected now, kept open
        return connected;
    }();
    return reachable;
}

}  // namespace

void write(std::string_view line) {
    bool captured = false;
    {
        std::lock_guard lock(g_mutex);
        for (Capture* c : g_captures)
            c->add(std::string(line));
        captured = !g_captures.empty();
    }
    // Any live capture silences the usual output for every line, unless the echo variable was set
    // when first looked at.
    if (captured && !echoWhileCapturing())
        return;
    std::fprintf(stderr, "Quorvane: %.*s\n", static_cast<int>(line.size()), line.data());
    if (syslogReachable())
        syslog(LOG_NOTICE, "%.*s", static_cast<int>(line.size()), line.data());
}

Capture::Capture() {
    std::lock_guard lock(g_mutex);
    g_captures.push_back(this);
}

Capture::~Capture() {
    std::lock_guard lock(g_mutex);
    // Removing under the global mutex means no write can reach this capture once the destructor
    // has returned.
    g_captures.erase(std::remove(g_captures.begin(), g_captures.end(), this), g_captures.end());
}

void Capture::add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
}

std::vector<std::string> Capture::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

bool Capture::contains(std::string_view line) const {
    return count(line) > 0;
}

std::size_t Capture::count(std::string_view line) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line));
}

void Capture::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

}  // namespace platform::log
