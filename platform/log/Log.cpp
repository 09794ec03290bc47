#include "platform/log/Log.h"

#include <syslog.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace platform::log {

namespace {

std::mutex g_mutex;
std::vector<Capture*> g_captures;

bool echoWhileCapturing() {
    static const bool echo = std::getenv("QUORVANE_LOG_ECHO") != nullptr;
    return echo;
}

void openSyslogOnce() {
    static const bool opened = [] {
        openlog("Quorvane", LOG_PID, LOG_USER);
        return true;
    }();
    (void)opened;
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
    if (captured && !echoWhileCapturing())
        return;
    std::fprintf(stderr, "Quorvane: %.*s\n", static_cast<int>(line.size()), line.data());
    openSyslogOnce();
    syslog(LOG_NOTICE, "%.*s", static_cast<int>(line.size()), line.data());
}

Capture::Capture() {
    std::lock_guard lock(g_mutex);
    g_captures.push_back(this);
}

Capture::~Capture() {
    std::lock_guard lock(g_mutex);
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
