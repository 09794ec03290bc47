#include "tests/support/ReceivedMessage.h"

#include <string_view>

#include "platform/runtime/Runtime.h"

namespace qv::test {

namespace rt = platform::runtime;

namespace {

constexpr const char* kMessageClass = "QVTestReceivedMessage";
constexpr const char* kSourceClass = "QVTestMailboxSource";

// An accessor that answers what the object stores under `key`.
rt::IMP storedAccessor(std::string key) {
    return rt::makeImplementation(
        [key = std::move(key)](const rt::ObjectRef& self, const std::string&,
                               const platform::Value::List&) { return self->storedValue(key); });
}

// The class registered under `name`, made with `methods` (selector -> stored key) when the
// registry does not have it (first use, or after a reset).
rt::ClassRef classNamed(const char* name,
                        std::initializer_list<std::pair<const char*, const char*>> methods) {
    if (rt::ClassRef existing = rt::NSClassFromString(name))
        return existing;
    rt::ClassRef made = rt::defineClass(name, rt::NSClassFromString("NSObject"));
    if (!made)
        return rt::NSClassFromString(name);  // another thread made it first
    for (const auto& [selector, key] : methods)
        rt::class_addMethod(made, selector, storedAccessor(key), "@@:");
    return made;
}

}  // namespace

platform::Value::ObjectRef makeReceivedMessage(const ReceivedMessageFields& fields) {
    rt::ClassRef sourceClass = classNamed(kSourceClass, {{"url", "url"}});
    rt::ClassRef messageClass =
        classNamed(kMessageClass,
                   {{"libraryID", "libraryID"},
                    {"dataSource", "dataSource"},
                    {"subject", "subject"},
                    {"dateReceivedAsTimeIntervalSince1970", "dateReceivedAsTimeIntervalSince1970"},
                    {"bodyDataFetchIfNotAvailable:allowPartial:", "bodyData"}});

    rt::ObjectRef source = rt::createInstance(sourceClass);
    source->store("url", fields.mailboxURL);

    rt::ObjectRef message = rt::createInstance(messageClass);
    message->store("libraryID", fields.libraryID);
    message->store("dataSource", source);
    if (fields.subject)
        message->store("subject", *fields.subject);
    if (fields.dateReceived)
        message->store("dateReceivedAsTimeIntervalSince1970", *fields.dateReceived);
    if (fields.bodyData) {
        const auto* begin = reinterpret_cast<const std::uint8_t*>(fields.bodyData->data());
        message->store("bodyData",
                       rt::makeData(platform::Bytes(begin, begin + fields.bodyData->size())));
    }
    return message;
}

}  // namespace qv::test
