#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace demo {

// The demo's steps, numbered and printed as they run. A step that fails is reported and the
// later ones are skipped; finish() answers the process's exit status.
class Steps {
  public:
    // Runs `step` unless an earlier one failed; answers whether it ran and succeeded.
    bool run(const std::string& title, const std::function<bool()>& step);
    bool failed() const { return failed_; }
    int finish() const;

  private:
    int number_ = 0;
    bool failed_ = false;
};

// Prints what the emulator at `origin` received: communications, documents and folders; answers
// the three counts, none when the emulator did not say.
struct Received {
    std::size_t communications = 0, documents = 0, folders = 0;
};
std::optional<Received> printReceived(const std::string& origin);

}  // namespace demo
