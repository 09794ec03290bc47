/*
 * Checks the two method-replacing routines the plug-in adds to the runtime, on a Base/Sub
 * hierarchy built fresh in each test's SetUp. One routine replaces a selector on a class. The
 * other exchanges two methods, either by the plain call or as a message sent to a class.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/log/Log.h"
#include "plugin/NSObject+Runtime.h"
#include "tests/host/HostTest.h"

namespace rt = platform::runtime;
using platform::Value;

namespace {

// Each call makes a distinct implementation, so the tests tell implementations apart by identity;
// the answered text only shows which one ran.
rt::IMP answering(std::string text) {
    return rt::makeImplementation([text](auto&, auto&, auto&) { return Value(text); });
}

class RuntimeRoutinesTest : public qv::test::HostTest {
  protected:
    void SetUp() override {
        HostTest::SetUp();
        // Installs the routines on the root class first; the message-send form in the exchange
        // test needs it.
        Runtime::addToRootClass();
        base = rt::defineClass("Base", rt::NSClassFromString("NSObject"));
        sub = rt::defineClass("Sub", base);
        rt::class_addMethod(base, "inherited", baseImp, "@16@0:8");
        rt::class_addMethod(sub, "own", subImp, "v24@0:8@16");
    }

    rt::ClassRef base, sub;
    rt::IMP baseImp = answering("base");
    rt::IMP subImp = answering("sub");
};

// Per case, the slot receives what the lookup found, own or inherited, and Sub then owns a method
// with the replacement under the found method's type. An absent selector leaves the slot
// untouched, adds nothing and answers false.
TEST_F(RuntimeRoutinesTest, ReplacingAnswersWhatTheClassHadOrInherited) {
    const rt::IMP untouched = answering("slot as it was");
    struct Case {
        const char* selector;
        bool found;
        rt::IMP slotAfter;  // what the slot holds afterwards
        const char* types;  // the type of the class's own method afterwards; null: none
    } cases[] = {
        {"absent", false, untouched, nullptr},
        {"inherited", true, baseImp, "@16@0:8"},
        {"own", true, subImp, "v24@0:8@16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        rt::IMP replacement = answering(std::string("new ") + c.selector);
        rt::IMP slot = untouched;
        EXPECT_EQ(Runtime::swizzleSelector(sub, c.selector, replacement, &slot), c.found);
        EXPECT_EQ(slot, c.slotAfter);
        rt::MethodRef own = sub->ownMethod(c.selector);
        EXPECT_EQ(bool(own), c.types != nullptr);
        if (own) {
            EXPECT_EQ(own->implementation(), replacement);
            EXPECT_EQ(own->typeEncoding(), c.types);
        }
    }
    // The superclass keeps its method; no slot is fine too.
    EXPECT_EQ(rt::method_getImplementation(base->ownMethod("inherited")), baseImp);
    EXPECT_TRUE(Runtime::swizzleSelector(sub, "own", answering("again"), nullptr));
}

TEST_F(RuntimeRoutinesTest, ExchangeOfAnInheritedMethodActsOnTheSuperclass) {
    rt::ClassRef sibling = rt::defineClass("Sibling", base);
    platform::log::Capture log;
    // "inherited" is found on Base, so the exchange rewrites Base's method, which every subclass,
    // Sibling included, then reaches.
    Runtime::swizzleMethod(sub, "inherited", "own", false);
    EXPECT_EQ(rt::method_getImplementation(base->ownMethod("inherited")), subImp);
    EXPECT_EQ(*rt::msgSend(rt::createInstance(sibling), "inherited").text(), "sub");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("), isClassMethod: NO"), std::string::npos);

    // Sent as a message to any class, with a class method pair.
    rt::class_addMethod(rt::object_getClass(base), "a", answering("a"), "@16@0:8");
    rt::class_addMethod(rt::object_getClass(base), "b", answering("b"), "@16@0:8");
    rt::msgSend(sub, "swizzleMethod:withMethod:isClassMethod:", {"a", "b", true});
    EXPECT_EQ(*rt::msgSend(base, "a").text(), "b");
    EXPECT_EQ(log.lines().size(), 2u);
}

}  // namespace
