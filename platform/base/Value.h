#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/base/Numbers.h"

namespace platform {

namespace runtime {
class Object;
}

// A point in time. Property lists and keyed archives count seconds from 2001-01-01 UTC.
using Date = std::chrono::system_clock::time_point;
using Bytes = std::vector<std::uint8_t>;

// The one value type that crosses the object runtime and the property-list store:
// nil, booleans, integers, reals, texts, bytes, lists, tables, dates and objects.
class Value {
  public:
    using List = std::vector<Value>;
    using Table = std::map<std::string, Value>;
    using ObjectRef = std::shared_ptr<runtime::Object>;
    using Storage = std::variant<std::monostate, bool, std::int64_t, double, std::string, Bytes,
                                 List, Table, Date, ObjectRef>;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : storage_(b) {}
    Value(int i) : storage_(std::int64_t{i}) {}
    Value(long i) : storage_(std::int64_t{i}) {}
    Value(long long i) : storage_(std::int64_t{i}) {}
    Value(unsigned i) : storage_(std::int64_t{i}) {}
    Value(unsigned long i) : storage_(static_cast<std::int64_t>(i)) {}
    Value(unsigned long long i) : storage_(static_cast<std::int64_t>(i)) {}
    Value(double d) : storage_(d) {}
    Value(const char* s) : storage_(std::string(s)) {}
    Value(std::string s) : storage_(std::move(s)) {}
    Value(Bytes b) : storage_(std::move(b)) {}
    Value(List l) : storage_(std::move(l)) {}
    Value(Table t) : storage_(std::move(t)) {}
    Value(Date d) : storage_(d) {}
    Value(ObjectRef o) {
        if (o)
            storage_ = std::move(o);
    }
    // Objects of a runtime subclass (a class is an object too) convert as well.
    template <class T>
    requires(!std::is_same_v<T, runtime::Object> && std::is_convertible_v<T*, runtime::Object*>)
        Value(std::shared_ptr<T> o)
        : Value(ObjectRef(std::move(o))) {}

    bool isNil() const { return std::holds_alternative<std::monostate>(storage_); }
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(storage_);
    }
    // The held value when it is of kind T, else null. Never throws.
    template <class T>
    const T* as() const {
        return std::get_if<T>(&storage_);
    }
    template <class T>
    T* as() {
        return std::get_if<T>(&storage_);
    }

    const std::string* text() const { return as<std::string>(); }
    const Table* table() const { return as<Table>(); }
    Table* table() { return as<Table>(); }
    const List* list() const { return as<List>(); }
    const Bytes* bytes() const { return as<Bytes>(); }
    ObjectRef object() const {
        auto* o = as<ObjectRef>();
        return o ? *o : nullptr;
    }
    // A number of either kind (or a boolean) as an integer; none for other kinds and for a
    // real number outside the integer range.
    bool integerValue(std::int64_t& out) const {
        if (auto* i = as<std::int64_t>())
            return out = *i, true;
        if (auto* d = as<double>()) {
            auto whole = truncatedInt64(*d);
            return whole ? (out = *whole, true) : false;
        }
        if (auto* b = as<bool>())
            return out = *b ? 1 : 0, true;
        return false;
    }

    const Storage& storage() const { return storage_; }
    bool operator==(const Value& other) const = default;

  private:
    Storage storage_;
};

}  // namespace platform
