#pragma once

#include <memory>
#include <string>

#include "host/Journal.h"
#include "platform/runtime/Runtime.h"

namespace host {

// Defines one class of the mail client model in the runtime, member by member. A taken class
// name or a missing superclass is a mistake of the model: std::logic_error.
class ClassBuilder {
  public:
    ClassBuilder(const std::string& name, const std::string& superclassName,
                 std::weak_ptr<Journal> journal = {});

    ClassBuilder& method(const std::string& selector, const std::string& types,
                         platform::runtime::Implementation fn);
    ClassBuilder& classMethod(const std::string& selector, const std::string& types,
                              platform::runtime::Implementation fn);
    // The same, and each call is written to the journal under `selector` before it runs.
    ClassBuilder& recorded(const std::string& selector, const std::string& types,
                           platform::runtime::Implementation fn);
    ClassBuilder& recordedClassMethod(const std::string& selector, const std::string& types,
                                      platform::runtime::Implementation fn);
    // An accessor that answers the stored value under `key`.
    ClassBuilder& getter(const std::string& selector, const std::string& key);
    // "setX:" that stores its argument under `key`.
    ClassBuilder& setter(const std::string& selector, const std::string& key);

    const platform::runtime::ClassRef& cls() const { return cls_; }

  private:
    platform::runtime::Implementation recording(const std::string& selector,
                                                platform::runtime::Implementation fn) const;

    platform::runtime::ClassRef cls_;
    std::weak_ptr<Journal> journal_;
};

using platform::runtime::argument;

}  // namespace host
