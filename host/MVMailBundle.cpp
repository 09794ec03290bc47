/*
 * Defines "MVMailBundle" with a class method `registerBundle` that does nothing, so only its
 * journal entry shows that it was sent.
 */
#include "host/MVMailBundle.h"

#include "host/ClassBuilder.h"

namespace host {

namespace rt = platform::runtime;
using platform::Value;

rt::ClassRef MVMailBundle::define(const std::shared_ptr<Journal>& journal) {
    return ClassBuilder("MVMailBundle", "NSObject", journal)
        .recordedClassMethod("registerBundle", "v16@0:8",
                             [](auto&, auto&, auto&) { return Value(); })
        .cls();
}

}  // namespace host
