/*
 * Implements the Runtime routines and adds two of them to the class side of "NSObject" as runtime
 * methods, so that any class can be sent them with itself as the receiver. Each added method
 * unpacks its arguments from a Value list and calls the matching static routine.
 */
#include "plugin/NSObject+Runtime.h"

#include <cstdio>

#include "platform/log/Log.h"
#include "platform/runtime/Runtime.h"

namespace rt = platform::runtime;
using platform::Value;

namespace {

// As the platform prints a pointer: "0x" and lower-case hex digits, "0x0" for none.
std::string addressText(const void* p) {
    // Null is spelled out because the text printf gives for %p of a null pointer is
    // implementation-defined.
    if (!p)
        return "0x0";
    // Room for "0x", two hex digits per pointer byte and the terminator: 19 characters for an
    // 8-byte pointer.
    char buffer[2 + 2 * sizeof(void*) + 1];
    std::snprintf(buffer, sizeof buffer, "%p", p);
    return buffer;
}

}  // namespace

void Runtime::addAsCategoryToClass(const rt::ClassRef& source, const rt::ClassRef& target) {
    if (!source || !target)
        return;
    auto copy = [](const rt::ClassRef& from, const rt::ClassRef& to) {
        for (const rt::MethodRef& m : rt::class_copyMethodList(from))
            rt::class_addMethod(to, rt::method_getName(m), rt::method_getImplementation(m),
                                rt::method_getTypeEncoding(m));
    };
    // object_getClass of a class gives its metaclass, so class methods are copied first, then
    // instance methods.
    copy(rt::object_getClass(source), rt::object_getClass(target));
    copy(source, target);
}

void Runtime::swizzleMethod(const rt::ClassRef& cls, const std::string& original,
                            const std::string& replacement, bool isClassMethod) {
    // Picks the class-method or instance-method lookup; both search superclasses too.
    auto find = isClassMethod ? rt::class_getClassMethod : rt::class_getInstanceMethod;
    rt::MethodRef originalMethod = find(cls, original);
    rt::MethodRef replacementMethod = find(cls, replacement);
    // Logged before the exchange; addressText prints "0x0" for a method that was not found.
    platform::log::write("Swizzling " + original + " (methodID " +
                         addressText(rt::method_getImplementation(originalMethod).get()) +
                         ") with " + replacement + " (methodID " +
                         addressText(rt::method_getImplementation(replacementMethod).get()) +
                         "), isClassMethod: " + (isClassMethod ? "YES" : "NO"));
    rt::method_exchangeImplementations(originalMethod, replacementMethod);
}

bool Runtime::swizzleSelector(const rt::ClassRef& cls, const std::string& selector,
                              const rt::IMP& implementation,
                              rt::IMP* storeOriginalImplementationTo) {
    rt::MethodRef method = rt::class_getInstanceMethod(cls, selector);
    if (!method)
        return false;
    // Taken before the replacement because class_replaceMethod gives back no previous
    // implementation when cls only inherited the method; in that case the inherited one is
    // reported as the original.
    rt::IMP inherited = rt::method_getImplementation(method);
    rt::IMP replaced =
        rt::class_replaceMethod(cls, selector, implementation, rt::method_getTypeEncoding(method));
    if (!replaced)
        replaced = inherited;
    if (storeOriginalImplementationTo)
        *storeOriginalImplementationTo = replaced;
    return true;
}

void Runtime::addToRootClass() {
    // Methods added to the metaclass of "NSObject" become class methods of every class.
    rt::ClassRef rootSide = rt::object_getClass(rt::NSClassFromString("NSObject"));
    rt::class_addMethod(
        rootSide, "addAsCategoryToClass:",
        rt::makeImplementation([](const rt::ObjectRef& self, auto&, const Value::List& args) {
            // With no argument the target is null, and addAsCategoryToClass does nothing.
            addAsCategoryToClass(rt::asClass(self),
                                 args.empty() ? nullptr : rt::asClass(args[0].object()));
            return Value();
        }),
        "v24@0:8#16");
    rt::class_addMethod(
        rootSide, "swizzleMethod:withMethod:isClassMethod:",
        rt::makeImplementation([](const rt::ObjectRef& self, auto&, const Value::List& args) {
            // A missing or non-integer third argument leaves the flag at 0, which selects instance
            // methods.
            std::int64_t flag = 0;
            if (args.size() > 2)
                args[2].integerValue(flag);
            swizzleMethod(rt::asClass(self), rt::textArgument(args, 0), rt::textArgument(args, 1),
                          flag != 0);
            return Value();
        }),
        "v36@0:8:16:24c32");
}
