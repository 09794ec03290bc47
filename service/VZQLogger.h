#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// Takes the filing's step-by-step traces and discards them: no output, no file.
class VZQLogger {
  public:
    static void logArrayOfStrings(const std::vector<std::string>& strings);
    // The same for traces that cost work to build (JSON texts): `make` runs only when traces
    // are kept, which they never are.
    template <class Make>
    static void logArrayOfStrings(
        Make&& make) requires std::is_invocable_r_v<std::vector<std::string>, Make> {
        if constexpr (kKeepsTraces)
            logArrayOfStrings(std::forward<Make>(make)());
    }

  private:
    static constexpr bool kKeepsTraces = false;
};
