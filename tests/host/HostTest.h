/*
 * Makes runtime values readable in test failures and gives model tests a fresh runtime. PrintTo
 * prints a Value by visiting each kind its storage can hold, going into lists and tables element
 * by element. HostTest resets the runtime after the base setup and again after the base teardown,
 * and adds helpers that turn values into text for comparisons.
 */
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "host/Journal.h"
#include "platform/runtime/Runtime.h"
#include "tests/support/TestEnvironment.h"

namespace platform {

// Readable failures for values that cross the runtime.
inline void PrintTo(const Value& v, std::ostream* os) {
    // One overload for each kind a Value's storage can hold; lists and tables call PrintTo again
    // for each element, so a list of 1 and "a" prints as (1, "a").
    struct Printer {
        std::ostream* os;
        void operator()(std::monostate) const { *os << "nil"; }
        void operator()(bool b) const { *os << (b ? "YES" : "NO"); }
        void operator()(std::int64_t i) const { *os << i; }
        void operator()(double d) const { *os << d; }
        void operator()(const std::string& s) const { *os << '"' << s << '"'; }
        // Byte strings print only their length, e.g. "<2 bytes>".
        void operator()(const Bytes& b) const { *os << "<" << b.size() << " bytes>"; }
        void operator()(const Value::List& l) const {
            *os << "(";
            for (std::size_t i = 0; i < l.size(); ++i) {
                *os << (i ? ", " : "");
                PrintTo(l[i], os);
            }
            *os << ")";
        }
        void operator()(const Value::Table& t) const {
            *os << "{";
            // Each entry prints as "key = value; ", inside braces.
            for (const auto& [k, e] : t) {
                *os << k << " = ";
                PrintTo(e, os);
                *os << "; ";
            }
            *os << "}";
        }
        void operator()(const Date&) const { *os << "<date>"; }
        // An object prints as its class name and its address.
        void operator()(const Value::ObjectRef& o) const {
            *os << "<" << o->className() << " " << o.get() << ">";
        }
    };
    std::visit(Printer{os}, v.storage());
}

}  // namespace platform

namespace qv::test {

// A fresh runtime (root classes and loaded images only) for every test of the model.
class HostTest : public QvTest {
  protected:
    void SetUp() override {
        QvTest::SetUp();
        platform::runtime::resetForTesting();
    }
    void TearDown() override {
        QvTest::TearDown();
        // The reset after the base teardown means classes a test defined are gone before the next
        // test starts.
        platform::runtime::resetForTesting();
    }

    static std::string text(const platform::Value& v) { return v.text() ? *v.text() : "<none>"; }
    // A value that is not a list gives an empty vector; each element of a list goes through text.
    static std::vector<std::string> texts(const platform::Value& v) {
        std::vector<std::string> out;
        if (v.list())
            for (const auto& e : *v.list())
                out.push_back(text(e));
        return out;
    }
};

}  // namespace qv::test
