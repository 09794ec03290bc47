#pragma once

#include <string>

#include "platform/runtime/Types.h"

namespace platform::runtime {

// One entry of a class's method table: selector text, implementation and type text. The entry
// is shared, so exchanging implementations changes it for every class that inherits it.
// The implementation may change at any time (exchange, replace); reads and writes are
// serialised with the rest of the runtime's tables.
class Method {
  public:
    Method(std::string name, IMP implementation, std::string typeEncoding);
    Method(const Method&) = delete;
    Method& operator=(const Method&) = delete;
    ~Method() = default;

    const std::string& name() const { return name_; }
    const std::string& typeEncoding() const { return typeEncoding_; }
    IMP implementation() const;
    // Answers the implementation it replaced.
    IMP setImplementation(IMP implementation);
    // Swaps the implementations of two entries in one step.
    static void exchange(Method& a, Method& b);

  private:
    friend class Class;
    const std::string name_;
    const std::string typeEncoding_;
    IMP implementation_;  // under the runtime's table lock
};

}  // namespace platform::runtime
