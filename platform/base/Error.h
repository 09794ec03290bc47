#pragma once

#include <string>

namespace platform {

// An expected failure: where it comes from (domain), a number and a text for people.
// Transport failures of platform/net use the domain kTransportErrorDomain; HTTP statuses are
// never turned into an Error by the transport itself.
struct Error {
    std::string domain;
    long code = 0;
    std::string description;

    bool operator==(const Error&) const = default;
};

inline constexpr const char* kTransportErrorDomain = "platform.net";

}  // namespace platform
