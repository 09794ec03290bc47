/*
 * Implements key-value access over an object's class and its storage. A key is first tried as a
 * method sent through msgSend ("set<Key>:" for writes), and only then read from or written to the
 * storage. The storage keeps strong and weak values in two maps under one mutex, and a key sits in
 * at most one of them.
 */
#include "platform/runtime/Object.h"

#include <cctype>

#include "platform/runtime/Class.h"
#include "platform/runtime/Runtime.h"

namespace platform::runtime {

namespace {

// Capitalises the key's first letter: "name" gives "setName:". The key must not be empty, because
// s[3] is its first character.
std::string setterFor(const std::string& key) {
    std::string s = "set" + key + ":";
    s[3] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[3])));
    return s;
}

}  // namespace

Object::Object(ClassRef cls) : isa_(std::move(cls)) {}

Object::~Object() = default;

std::string Object::className() const {
    if (const Class* self = asClass())
        return self->name();
    return isa_ ? isa_->name() : std::string();
}

bool Object::isKindOfClass(const Class& cls) const {
    return isa_ && isa_->isSubclassOf(cls);
}

bool Object::isKindOfClass(std::string_view className) const {
    ClassRef cls = NSClassFromString(className);
    return cls && isKindOfClass(*cls);
}

bool Object::respondsToSelector(const std::string& selector) const {
    return isa_ && isa_->lookup(selector) != nullptr;
}

Value Object::valueForKey(const std::string& key) {
    // An empty key skips the method lookup and goes straight to the storage.
    if (!key.empty() && respondsToSelector(key))
        return msgSend(shared_from_this(), key);
    return storedValue(key);
}

void Object::setValueForKey(const std::string& key, Value value) {
    if (!key.empty()) {
        std::string setter = setterFor(key);
        if (respondsToSelector(setter)) {
            msgSend(shared_from_this(), setter, {std::move(value)});
            return;
        }
    }
    store(key, std::move(value));
}

Value Object::valueForKeyPath(std::string_view keyPath) {
    Value current = shared_from_this();
    std::size_t start = 0;
    while (true) {
        std::size_t dot = keyPath.find('.', start);
        // For "a.b" the first pass takes "a", the text before the dot. The second takes "b", since
        // npos takes the rest.
        std::string key(keyPath.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (ObjectRef object = current.object()) {
            current = object->valueForKey(key);
        } else if (const Value::Table* table = current.table()) {
            auto it = table->find(key);
            current = it == table->end() ? Value() : it->second;
        } else {
            // A nil or any other plain value in the middle of the path ends it as nil.
            return {};
        }
        if (dot == std::string_view::npos)
            return current;
        start = dot + 1;
    }
}

Value Object::storedValue(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (auto it = values_.find(key); it != values_.end())
        return it->second;
    // A strong value wins over a weak one. An expired weak reference yields a null reference.
    if (auto it = weakValues_.find(key); it != weakValues_.end())
        return it->second.lock();
    return {};
}

void Object::store(const std::string& key, Value value) {
    std::lock_guard lock(mutex_);
    // The weak entry is dropped first, so a key is never held strongly and weakly at once.
    weakValues_.erase(key);
    if (value.isNil())
        values_.erase(key);
    else
        values_[key] = std::move(value);
}

void Object::storeWeak(const std::string& key, const ObjectRef& object) {
    std::lock_guard lock(mutex_);
    values_.erase(key);
    weakValues_[key] = object;
}

bool Object::hasStoredValue(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (values_.count(key))
        return true;
    auto it = weakValues_.find(key);
    // An expired weak reference counts as absent.
    return it != weakValues_.end() && !it->second.expired();
}

}  // namespace platform::runtime
