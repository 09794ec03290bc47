/*
 * Wraps a compiled RE2 object behind a private struct, so the header needs no RE2 include. The
 * constructor compiles the pattern once with the given options, and firstMatch runs an unanchored
 * search, handing back each capture group's span as a view into the caller's text.
 */
#include "platform/text/Regex.h"

#include <re2/re2.h>

namespace platform::text {

struct Regex::Impl {
    explicit Impl(std::string_view pattern, const RE2::Options& options)
        : re(re2::StringPiece(pattern.data(), pattern.size()), options) {}
    RE2 re;
};

Regex::Regex(std::string_view pattern, bool dotMatchesLineSeparators) {
    RE2::Options options;
    options.set_dot_nl(dotMatchesLineSeparators);
    // A pattern that fails to compile is not logged; the failure is reported through ok() instead.
    options.set_log_errors(false);
    impl_ = std::make_unique<Impl>(pattern, options);
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

bool Regex::ok() const {
    return impl_ && impl_->re.ok();
}

std::optional<std::vector<std::optional<std::string_view>>> Regex::firstMatch(
    std::string_view text) const {
    if (!ok())
        return std::nullopt;
    const int groups = impl_->re.NumberOfCapturingGroups();
    // Slot 0 receives the whole match, so there is one more piece than there are groups: two
    // groups need three pieces. The loop below starts at 1 to leave the whole match out.
    std::vector<re2::StringPiece> pieces(static_cast<std::size_t>(groups) + 1);
    if (!impl_->re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(),
                         RE2::UNANCHORED, pieces.data(), static_cast<int>(pieces.size())))
        return std::nullopt;
    std::vector<std::optional<std::string_view>> captures;
    captures.reserve(static_cast<std::size_t>(groups));
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        // RE2 leaves a group's piece with a null data pointer when the group took no part in the
        // match.
        if (pieces[i].data() == nullptr)
            captures.emplace_back(std::nullopt);
        else
            captures.emplace_back(std::string_view(pieces[i].data(), pieces[i].size()));
    }
    return captures;
}

}  // namespace platform::text
