#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/Value.h"

namespace qv::test {

// The members of a received message object that the locator and the filing read.
// Every member has an initializer, so that designated initializers may name only some.
struct ReceivedMessageFields {
    std::int64_t libraryID = 0;
    std::string mailboxURL = {};                        // `dataSource`.`url`
    std::optional<double> dateReceived = std::nullopt;  // "dateReceivedAsTimeIntervalSince1970"
    std::optional<std::string> subject = std::nullopt;  // "subject"
    std::optional<std::string> bodyData =
        std::nullopt;  // `bodyDataFetchIfNotAvailable:allowPartial:`
};

// A received message object of the mail client model ("MCMessage" with its "MFLibraryStore"
// data source), answering those members by message send and key-value access (absent ones
// answer nil). Works with or without a model up; made on the calling thread.
platform::Value::ObjectRef makeReceivedMessage(const ReceivedMessageFields& fields);

}  // namespace qv::test
