#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// The system log: one line per call, to standard error and syslog. Never given a secret.
namespace platform::log {

void write(std::string_view line);

// Captures every line written while it lives (on any thread), for tests that check the exact
// lines. Lines still go to standard error only when QUORVANE_LOG_ECHO is set.
class Capture {
  public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<std::string> lines() const;
    bool contains(std::string_view line) const;
    std::size_t count(std::string_view line) const;
    void clear();

    void add(std::string line);  // the log's own use

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace platform::log
