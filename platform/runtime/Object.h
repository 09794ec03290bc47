#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/runtime/Types.h"

namespace platform::runtime {

// An instance in the object runtime: its class and a key-value storage of Values.
// Key-value access asks the class first (a method named like the key, or "set<Key>:" to
// write) and falls back to the storage, so the mail client's inner fields ("_attachment",
// "_contents") and its accessors read the same way. An unknown key reads as nil.
// Thread-safe; made through createInstance() or a class's "alloc", always held shared.
class Object : public std::enable_shared_from_this<Object> {
  public:
    explicit Object(ClassRef cls);
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // The object's class; for a class, its class side. Null for a class side itself.
    const ClassRef& getClass() const { return isa_; }
    // Null unless this object is a class (or a class side).
    virtual Class* asClass() { return nullptr; }
    const Class* asClass() const { return const_cast<Object*>(this)->asClass(); }

    std::string className() const;
    bool isKindOfClass(const Class& cls) const;
    bool isKindOfClass(std::string_view className) const;
    bool respondsToSelector(const std::string& selector) const;

    // Key-value access: accessor method first, then the storage.
    Value valueForKey(const std::string& key);
    void setValueForKey(const std::string& key, Value value);
    // Follows "a.b.c" through objects and tables; nil where the path breaks off.
    Value valueForKeyPath(std::string_view keyPath);

    // The storage alone, for a class's own accessors. Storing nil removes the key.
    Value storedValue(const std::string& key) const;
    void store(const std::string& key, Value value);
    // A reference that does not keep `object` alive (a delegate); reads as nil once it is gone.
    void storeWeak(const std::string& key, const ObjectRef& object);
    bool hasStoredValue(const std::string& key) const;

  private:
    const ClassRef isa_;
    mutable std::mutex mutex_;
    Value::Table values_;
    std::map<std::string, std::weak_ptr<Object>> weakValues_;
};

}  // namespace platform::runtime
