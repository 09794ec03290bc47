/*
 * Keeps the process-wide registry of classes by name and the list of loaded images. Defines the
 * root classes NSObject, NSData and _NSDispatchData with their built-in methods, and implements
 * message sending and the C-style runtime functions over Class and Method. The root classes are
 * defined on the first call of a registry function. Most functions answer null, false or empty, or
 * do nothing, when handed a null. msgSend initialises the receiving class before looking up the
 * implementation, and throws UnrecognizedSelector when none is found.
 */
#include "platform/runtime/Runtime.h"

#include <map>
#include <mutex>

namespace platform::runtime {

namespace {

// A named loader, recorded so that populate can run it again.
struct Image {
    std::string name;
    std::function<void()> load;
};

struct Registry {
    std::mutex mutex;
    std::map<std::string, ClassRef, std::less<>> classes;
    std::vector<Image> images;
};

Registry& registry() {
    static Registry* r = new Registry;  // outlives every static that might still send
    return *r;
}

ClassRef insertClass(const std::string& name, const ClassRef& superclass) {
    std::lock_guard lock(registry().mutex);
    auto& classes = registry().classes;
    // A taken name answers null and leaves the registered class as it is.
    if (classes.count(name))
        return nullptr;
    ClassRef cls = Class::makePair(name, superclass);
    classes.emplace(name, cls);
    return cls;
}

// Shorthand for the root classes' own methods.
void addMethod(const ClassRef& cls, const std::string& selector, const std::string& types,
               Implementation fn) {
    cls->addMethod(selector, makeImplementation(std::move(fn)), types);
}

void defineRootClasses() {
    ClassRef root = insertClass("NSObject", nullptr);
    ClassRef rootSide = root->getClass();

    // With this no-op on the root's class side, every class responds to "initialize" through
    // inheritance, so ensureInitialized always sends it.
    addMethod(rootSide, "initialize", "v16@0:8", [](auto&, auto&, auto&) { return Value(); });
    addMethod(rootSide, "alloc", "@16@0:8", [](const ObjectRef& self, auto&, auto&) {
        return Value(createInstance(asClass(self)));
    });
    addMethod(rootSide, "new", "@16@0:8", [](const ObjectRef& self, auto&, auto&) {
        // "new" sends "alloc", then "init" to what alloc answered, so an override of either is
        // honoured.
        return msgSend(msgSend(self, "alloc").object(), "init");
    });
    // Instance methods of the root answer class messages too (its class side inherits them).
    addMethod(root, "init", "@16@0:8",
              [](const ObjectRef& self, auto&, auto&) { return Value(self); });
    addMethod(root, "class", "#16@0:8", [](const ObjectRef& self, auto&, auto&) {
        // Sent to a class, "class" answers the class itself rather than its class side; sent to an
        // instance, it answers the instance's class.
        if (asClass(self))
            return Value(self);
        return Value(self->getClass());
    });
    addMethod(root, "className", "@16@0:8",
              [](const ObjectRef& self, auto&, auto&) { return Value(self->className()); });
    addMethod(root, "respondsToSelector:", "c24@0:8:16",
              [](const ObjectRef& self, auto&, const Value::List& args) {
                  return Value(self->respondsToSelector(textArgument(args, 0)));
              });
    addMethod(root, "isKindOfClass:", "c24@0:8#16",
              [](const ObjectRef& self, auto&, const Value::List& args) {
                  ClassRef cls = args.empty() ? nullptr : asClass(args[0].object());
                  return Value(cls && self->isKindOfClass(*cls));
              });
    addMethod(root, "valueForKey:", "@24@0:8@16",
              [](const ObjectRef& self, auto&, const Value::List& args) {
                  return self->valueForKey(textArgument(args, 0));
              });
    addMethod(root, "setValue:forKey:", "v32@0:8@16@24",
              [](const ObjectRef& self, auto&, const Value::List& args) {
                  // The value comes first and the key second, as in the selector. With no
                  // arguments the value is nil, which removes a stored key.
                  self->setValueForKey(textArgument(args, 1), args.empty() ? Value() : args[0]);
                  return Value();
              });
    addMethod(root, "valueForKeyPath:", "@24@0:8@16",
              [](const ObjectRef& self, auto&, const Value::List& args) {
                  return self->valueForKeyPath(textArgument(args, 0));
              });

    ClassRef data = insertClass("NSData", root);
    addMethod(data, "length", "Q16@0:8", [](const ObjectRef& self, auto&, auto&) {
        // NSData keeps its contents in storage under "bytes"; length is 0 when no Bytes are stored
        // there.
        const Value stored = self->storedValue("bytes");
        return Value(stored.bytes() ? stored.bytes()->size() : 0u);
    });
    addMethod(data, "bytes", "r^v16@0:8",
              [](const ObjectRef& self, auto&, auto&) { return self->storedValue("bytes"); });
    insertClass("_NSDispatchData", data);
}

// The registry's contents as a process starts: the root classes, then each loaded image's.
void populate() {
    defineRootClasses();
    std::vector<Image> images;
    {
        std::lock_guard lock(registry().mutex);
        // The list is copied and the lock released before the loaders run, because a loader that
        // defines classes takes the same non-recursive mutex through insertClass.
        images = registry().images;
    }
    for (auto& image : images)
        image.load();
}

void ensurePopulated() {
    static std::once_flag once;
    // Only the root classes are defined here; images add themselves through addImage, which runs
    // each loader at once.
    std::call_once(once, defineRootClasses);
}

}  // namespace

// For example "-[Foo bar]: unrecognized selector sent to instance", or "+[" with "class" when the
// receiver is a class.
UnrecognizedSelector::UnrecognizedSelector(const std::string& className,
                                           const std::string& selector, bool toClass)
    : std::logic_error(std::string(toClass ? "+[" : "-[") + className + " " + selector +
                       "]: unrecognized selector sent to " + (toClass ? "class" : "instance")) {}

ClassRef defineClass(const std::string& name, const ClassRef& superclass) {
    ensurePopulated();
    return insertClass(name, superclass);
}

void disposeClass(const ClassRef& cls) {
    if (!cls)
        return;
    std::lock_guard lock(registry().mutex);
    auto& classes = registry().classes;
    auto it = classes.find(cls->name());
    // Only the very class object registered is removed, so another class now holding the name
    // stays. The removed class lives on while anything holds it.
    if (it != classes.end() && it->second == cls)
        classes.erase(it);
}

ClassRef NSClassFromString(std::string_view name) {
    ensurePopulated();
    std::lock_guard lock(registry().mutex);
    auto& classes = registry().classes;
    auto it = classes.find(name);
    return it == classes.end() ? nullptr : it->second;
}

std::vector<std::string> registeredClassNames() {
    ensurePopulated();
    std::lock_guard lock(registry().mutex);
    std::vector<std::string> names;
    for (const auto& [name, cls] : registry().classes)
        names.push_back(name);
    return names;
}

ClassRef class_setSuperclass(const ClassRef& cls, const ClassRef& superclass) {
    return cls ? cls->setSuperclass(superclass) : nullptr;
}

ClassRef object_getClass(const ObjectRef& object) {
    return object ? object->getClass() : nullptr;
}

std::vector<MethodRef> class_copyMethodList(const ClassRef& cls) {
    return cls ? cls->methods() : std::vector<MethodRef>{};
}

std::string method_getName(const MethodRef& method) {
    return method ? method->name() : std::string();
}

IMP method_getImplementation(const MethodRef& method) {
    return method ? method->implementation() : nullptr;
}

std::string method_getTypeEncoding(const MethodRef& method) {
    return method ? method->typeEncoding() : std::string();
}

bool class_addMethod(const ClassRef& cls, const std::string& selector, IMP implementation,
                     const std::string& typeEncoding) {
    return cls && cls->addMethod(selector, std::move(implementation), typeEncoding);
}

MethodRef class_getInstanceMethod(const ClassRef& cls, const std::string& selector) {
    return cls ? cls->lookup(selector) : nullptr;
}

MethodRef class_getClassMethod(const ClassRef& cls, const std::string& selector) {
    // A class method is an instance method of the class side, so the lookup runs on cls's class.
    return cls ? class_getInstanceMethod(cls->getClass(), selector) : nullptr;
}

void method_exchangeImplementations(const MethodRef& a, const MethodRef& b) {
    if (a && b)
        Method::exchange(*a, *b);
}

IMP class_replaceMethod(const ClassRef& cls, const std::string& selector, IMP implementation,
                        const std::string& typeEncoding) {
    return cls ? cls->replaceMethod(selector, std::move(implementation), typeEncoding) : nullptr;
}

ObjectRef createInstance(const ClassRef& cls) {
    if (!cls || cls->isMetaClass())
        return nullptr;
    // The class is initialised before its first instance exists; a class side gets no instances.
    cls->ensureInitialized();
    return std::make_shared<Object>(cls);
}

ClassRef asClass(const ObjectRef& object) {
    if (!object || !object->asClass())
        return nullptr;
    return std::static_pointer_cast<Class>(object);
}

Value msgSend(const ObjectRef& receiver, const std::string& selector, const Value::List& args) {
    if (!receiver)
        return {};
    Class* receiverClass = receiver->asClass();
    // For a class receiver, cls is its class side, where class methods live, while the class
    // itself is what gets initialised. A class side as receiver has no class, so any message to it
    // throws.
    const ClassRef& cls = receiver->getClass();
    if (receiverClass)
        receiverClass->ensureInitialized();
    else if (cls)
        cls->ensureInitialized();
    IMP imp = cls ? cls->lookupImplementation(selector) : nullptr;
    // An IMP holding an empty function counts as no implementation.
    if (!imp || !*imp)
        throw UnrecognizedSelector(receiver->className(), selector, receiverClass != nullptr);
    return (*imp)(receiver, selector, args);
}

bool respondsToSelector(const ObjectRef& receiver, const std::string& selector) {
    return receiver && receiver->respondsToSelector(selector);
}

ObjectRef makeData(Bytes bytes, bool dispatchData) {
    ObjectRef data = createInstance(NSClassFromString(dispatchData ? "_NSDispatchData" : "NSData"));
    if (data)
        data->store("bytes", std::move(bytes));
    return data;
}

std::optional<Bytes> dataBytes(const Value& value) {
    if (const Bytes* bytes = value.bytes())
        return *bytes;
    ObjectRef object = value.object();
    if (!object || !object->isKindOfClass("NSData"))
        return std::nullopt;
    const Value stored = object->storedValue("bytes");
    // An NSData with no bytes stored answers empty bytes; nullopt means the value is neither Bytes
    // nor an NSData.
    return stored.bytes() ? *stored.bytes() : Bytes{};
}

void addImage(const std::string& name, std::function<void()> load) {
    ensurePopulated();
    {
        std::lock_guard lock(registry().mutex);
        // Recorded before it loads, so a reset replays it. Its loader runs outside the registry
        // lock.
        registry().images.push_back({name, load});
    }
    load();
}

void resetForTesting() {
    ensurePopulated();
    {
        std::lock_guard lock(registry().mutex);
        // Classes already held elsewhere keep working but are no longer found by name. populate
        // then defines the root classes anew as new objects and runs every recorded loader again.
        registry().classes.clear();
    }
    populate();
}

}  // namespace platform::runtime
