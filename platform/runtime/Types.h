#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/base/Value.h"

// The names the object runtime is spoken in: objects and classes are shared, an implementation
// is a plain callable of receiver, selector text and arguments.
namespace platform::runtime {

class Object;
class Class;
class Method;

using ObjectRef = Value::ObjectRef;
using ClassRef = std::shared_ptr<Class>;
using MethodRef = std::shared_ptr<Method>;

// The receiver is an instance or, for class methods, the class itself (a Class is an Object).
using Implementation = std::function<Value(const ObjectRef& self, const std::string& selector,
                                           const Value::List& args)>;
// Shared so that an implementation has an identity (and an address for the log) while it moves
// between methods. Null means none.
using IMP = std::shared_ptr<const Implementation>;

inline IMP makeImplementation(Implementation fn) {
    return std::make_shared<const Implementation>(std::move(fn));
}

// The argument at `index` of a message, nil when the sender gave fewer.
inline const Value& argument(const Value::List& args, std::size_t index) {
    static const Value nil;
    return index < args.size() ? args[index] : nil;
}

// The argument at `index` as a text; empty when it is missing or not a text.
inline const std::string& textArgument(const Value::List& args, std::size_t index) {
    static const std::string empty;
    const std::string* text = argument(args, index).text();
    return text ? *text : empty;
}

}  // namespace platform::runtime
