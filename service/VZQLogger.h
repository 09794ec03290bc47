#pragma once

#include <string>
#include <vector>

// Takes the filing's step-by-step traces and discards them: no output, no file.
class VZQLogger {
  public:
    static void logArrayOfStrings(const std::vector<std::string>& strings);
};
