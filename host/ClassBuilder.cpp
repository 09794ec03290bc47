/*
 * Defines a runtime class once in the constructor, then adds members through chained calls that
 * each return the builder. Instance methods go on the class, class methods on object_getClass of
 * it, and the recorded variants wrap an implementation with a journal write before handing it to
 * method or classMethod.
 */
#include "host/ClassBuilder.h"

#include <stdexcept>

namespace host {

namespace rt = platform::runtime;
using platform::Value;

ClassBuilder::ClassBuilder(const std::string& name, const std::string& superclassName,
                           std::weak_ptr<Journal> journal)
    : journal_(std::move(journal)) {
    // The superclass must already be defined, so classes have to be built parents first; a null
    // from defineClass means the name is taken.
    rt::ClassRef superclass = rt::NSClassFromString(superclassName);
    if (!superclass)
        throw std::logic_error("superclass " + superclassName + " of " + name + " is not defined");
    cls_ = rt::defineClass(name, superclass);
    if (!cls_)
        throw std::logic_error("class " + name + " is defined already");
}

ClassBuilder& ClassBuilder::method(const std::string& selector, const std::string& types,
                                   rt::Implementation fn) {
    rt::class_addMethod(cls_, selector, rt::makeImplementation(std::move(fn)), types);
    return *this;
}

ClassBuilder& ClassBuilder::classMethod(const std::string& selector, const std::string& types,
                                        rt::Implementation fn) {
    // Added to object_getClass(cls_) so that these answer messages sent to the class itself rather
    // than to its instances.
    rt::class_addMethod(rt::object_getClass(cls_), selector, rt::makeImplementation(std::move(fn)),
                        types);
    return *this;
}

rt::Implementation ClassBuilder::recording(const std::string& selector,
                                           rt::Implementation fn) const {
    // The journal is held weakly: once it is gone the method still runs, only unrecorded. Each
    // entry carries the registered selector beside the selector the call was actually sent as.
    return [journal = journal_, selector, fn = std::move(fn)](
               const rt::ObjectRef& self, const std::string& sentAs, const Value::List& args) {
        if (auto j = journal.lock())
            j->record(selector, sentAs, self, args);
        return fn(self, sentAs, args);
    };
}

ClassBuilder& ClassBuilder::recorded(const std::string& selector, const std::string& types,
                                     rt::Implementation fn) {
    return method(selector, types, recording(selector, std::move(fn)));
}

ClassBuilder& ClassBuilder::recordedClassMethod(const std::string& selector,
                                                const std::string& types, rt::Implementation fn) {
    return classMethod(selector, types, recording(selector, std::move(fn)));
}

ClassBuilder& ClassBuilder::getter(const std::string& selector, const std::string& key) {
    // The type strings are those of an object-returning method without arguments here and of a
    // void method taking one object below; the setter answers nil.
    return method(selector, "@16@0:8", [key](const rt::ObjectRef& self, auto&, auto&) {
        return self->storedValue(key);
    });
}

ClassBuilder& ClassBuilder::setter(const std::string& selector, const std::string& key) {
    return method(selector, "v24@0:8@16",
                  [key](const rt::ObjectRef& self, auto&, const Value::List& args) {
                      self->store(key, argument(args, 0));
                      return Value();
                  });
}

}  // namespace host
