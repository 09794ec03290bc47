#include "tests/support/ReceivedMessage.h"

#include <algorithm>
#include <mutex>

#include "host/Messages.h"
#include "platform/runtime/Runtime.h"

namespace qv::test {

namespace rt = platform::runtime;

platform::Value::ObjectRef makeReceivedMessage(const ReceivedMessageFields& fields) {
    host::MessageFields made;
    made.libraryID = fields.libraryID;
    made.mailboxURL = fields.mailboxURL;
    made.dateReceived = fields.dateReceived;
    made.subject = fields.subject;
    if (fields.bodyData)
        made.bodyData = platform::Bytes(fields.bodyData->begin(), fields.bodyData->end());

    static std::mutex defining;
    std::lock_guard lock(defining);
    if (rt::NSClassFromString("MCMessage"))
        return host::Messages::makeReceived(made);
    // No mail client model is up: define its message classes for this one object and take them
    // out of the registry again (the object keeps its class), so that a model made later in
    // the test can define them itself.
    const std::vector<std::string> before = rt::registeredClassNames();
    host::Messages::define();
    platform::Value::ObjectRef message = host::Messages::makeReceived(made);
    for (const std::string& name : rt::registeredClassNames()) {
        if (std::find(before.begin(), before.end(), name) == before.end())
            rt::disposeClass(rt::NSClassFromString(name));
    }
    return message;
}

}  // namespace qv::test
