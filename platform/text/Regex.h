#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace platform::text {

// A compiled regular expression on RE2: linear time in the text, so hostile mail text cannot
// make a search run away. Negated classes ("[^;]") match line breaks; "." does only with
// `dotMatchesLineSeparators`. Immutable once made; safe to share between threads.
class Regex {
  public:
    explicit Regex(std::string_view pattern, bool dotMatchesLineSeparators = false);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // False when the pattern did not compile; such a regex matches nothing.
    bool ok() const;

    // The capture groups (1..n) of the leftmost match anywhere in `text`, as views into it; a
    // group that took no part in the match is none. None when nothing matches.
    std::optional<std::vector<std::optional<std::string_view>>> firstMatch(
        std::string_view text) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::text
