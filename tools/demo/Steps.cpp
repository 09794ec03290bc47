/*
 * Runs the demo's steps in order, numbering each one and printing its outcome. After the first
 * failed step, later steps are still numbered but skipped, and finish turns the outcome into the
 * exit code. printReceived asks the emulator which records it received, prints them and returns
 * their counts per kind.
 */
#include "tools/demo/Steps.h"

#include <exception>
#include <iostream>

#include <nlohmann/json.hpp>

#include "platform/base/Json.h"
#include "platform/net/Net.h"

namespace demo {

bool Steps::run(const std::string& title, const std::function<bool()>& step) {
    ++number_;
    // The number is counted before this check, so skipped steps keep their place in the numbering.
    if (failed_) {
        std::cout << "-- step " << number_ << " skipped: " << title << std::endl;
        return false;
    }
    std::cout << "== step " << number_ << ": " << title << std::endl;
    bool ok = false;
    // A thrown exception is printed and counted as a failure, like a step that returns false.
    try {
        ok = step();
    } catch (const std::exception& e) {
        std::cout << "  " << e.what() << "\n";
    }
    if (!ok) {
        failed_ = true;
        std::cout << "!! step " << number_ << " failed: " << title << std::endl;
    }
    return ok;
}

int Steps::finish() const {
    std::cout << (failed_ ? "demo FAILED" : "demo done: every step succeeded") << std::endl;
    return failed_ ? 1 : 0;
}

std::optional<Received> printReceived(const std::string& origin) {
    platform::net::Request request;
    request.url = origin + "/emulator/received";
    request.timeoutSeconds = 10;
    const platform::net::Result result = platform::net::sendSynchronousRequest(request);
    const nlohmann::json received = platform::json::parse(result.data);
    // A failed request or an answer that is not a JSON object yields no counts.
    if (result.error || !received.is_object()) {
        std::cout << "== what the service received: (the emulator did not say)\n";
        return std::nullopt;
    }
    std::cout << "== what the service received\n";
    for (const char* kind : {"communications", "documents", "folders"}) {
        const nlohmann::json& records = received[kind];
        std::cout << "  " << kind << ": " << records.size() << "\n";
        for (const auto& r : records)
            std::cout << "    " << r.dump() << "\n";
    }
    // The counts follow the order of the printed kinds: communications, documents, then folders.
    return Received{received["communications"].size(), received["documents"].size(),
                    received["folders"].size()};
}

}  // namespace demo
