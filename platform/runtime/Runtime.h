#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/Class.h"
#include "platform/runtime/Method.h"
#include "platform/runtime/Object.h"
#include "platform/runtime/Types.h"

// The object runtime in place of the platform's: a process-wide registry of classes by name,
// the platform's runtime operations under their own names, and message sending. Every
// function is thread-safe. The registry starts with the root class "NSObject" and the data
// classes "NSData" and "_NSDispatchData" (a subclass of NSData).
namespace platform::runtime {

// A message that no class on the receiver's chain answers. Sending one is a caller's mistake.
class UnrecognizedSelector : public std::logic_error {
  public:
    UnrecognizedSelector(const std::string& className, const std::string& selector, bool toClass);
};

// Makes and registers a class (and its class side) under `name`, below `superclass` (null for
// a root class). Null when a class of that name is registered already.
ClassRef defineClass(const std::string& name, const ClassRef& superclass);
// Takes a class out of the registry; objects and subclasses that hold it keep it.
void disposeClass(const ClassRef& cls);

// The class registered under `name`, or null.
ClassRef NSClassFromString(std::string_view name);
// The names of every registered class, sorted.
std::vector<std::string> registeredClassNames();
// Answers the superclass it replaced. Later lookups, class methods included, follow the new one.
ClassRef class_setSuperclass(const ClassRef& cls, const ClassRef& superclass);
// The class of an object; for a class, its class side.
ClassRef object_getClass(const ObjectRef& object);
// The class's own methods, inherited ones left out.
std::vector<MethodRef> class_copyMethodList(const ClassRef& cls);
std::string method_getName(const MethodRef& method);
IMP method_getImplementation(const MethodRef& method);
std::string method_getTypeEncoding(const MethodRef& method);
// Adds unless the class itself has the selector (an inherited one is overridden).
bool class_addMethod(const ClassRef& cls, const std::string& selector, IMP implementation,
                     const std::string& typeEncoding);
// Own or inherited; null when absent.
MethodRef class_getInstanceMethod(const ClassRef& cls, const std::string& selector);
MethodRef class_getClassMethod(const ClassRef& cls, const std::string& selector);
// Swaps two methods' implementations; nothing when either is null.
void method_exchangeImplementations(const MethodRef& a, const MethodRef& b);
// Sets the class's own implementation; answers the one it replaced, null when the class only
// inherited the method (an override is added then) or had none.
IMP class_replaceMethod(const ClassRef& cls, const std::string& selector, IMP implementation,
                        const std::string& typeEncoding);

// A new instance of `cls` (running the class's initialiser first when it has not run).
ObjectRef createInstance(const ClassRef& cls);
// The class object itself when `object` is a class, else null.
ClassRef asClass(const ObjectRef& object);

// Sends `selector` to `receiver` with the implementation that the receiver's class (for a
// class: its class side) has or inherits, after the class's initialiser has run once. Nil
// receivers answer nil, as on the platform. Throws UnrecognizedSelector when nothing answers.
// A list as the only argument goes in as {Value(list)}: {list} would be the argument list itself.
Value msgSend(const ObjectRef& receiver, const std::string& selector, const Value::List& args = {});
bool respondsToSelector(const ObjectRef& receiver, const std::string& selector);

// Data objects: an NSData (or _NSDispatchData) holding bytes, and the bytes of a value that
// is either such an object or plain bytes.
ObjectRef makeData(Bytes bytes, bool dispatchData = false);
std::optional<Bytes> dataBytes(const Value& value);

// A loaded library's classes: `load` defines them now and, after each test reset, again.
void addImage(const std::string& name, std::function<void()> load);
// Test hook: forgets every class and starts again from the root classes and the images'
// classes, each with its initialiser not yet run.
void resetForTesting();

}  // namespace platform::runtime
