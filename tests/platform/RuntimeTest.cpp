/*
 * Exercises a message-sending runtime in the style of the Objective-C runtime API. Classes are
 * registered by name, each with a class-side object reached through object_getClass, and methods
 * are added to either side with a type encoding. Tests cover how msgSend looks up methods through
 * superclasses, how add, replace and exchange change those tables, and how initialize runs once,
 * superclass first, even when threads race. Key-value access, key paths and data objects are
 * checked too, along with resetting, which drops defined classes and reruns registered image
 * loaders. Each test resets the runtime before and after itself, so no classes or state carry over
 * between tests.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/runtime/Runtime.h"

namespace rt = platform::runtime;
using platform::Bytes;
using platform::Value;

namespace {

// An implementation that answers a fixed text, so a test can see which one ran.
rt::IMP answering(std::string text) {
    // The text is captured by value, and the receiver, selector and arguments are ignored, so a
    // test can tell which implementation ran from its answer alone.
    return rt::makeImplementation([text](auto&, auto&, auto&) { return Value(text); });
}

std::string sendText(const rt::ObjectRef& receiver, const std::string& selector) {
    Value v = rt::msgSend(receiver, selector);
    // A nil or object result becomes a fixed marker text, so the comparison fails visibly instead
    // of dereferencing an empty text.
    return v.text() ? *v.text() : std::string("<not a text>");
}

class RuntimeTest : public testing::Test {
  protected:
    void SetUp() override { rt::resetForTesting(); }
    void TearDown() override { rt::resetForTesting(); }

    // Base <- Sub, both below the root, with "name" on each side of Base.
    void makeBaseAndSub() {
        // Base gets "name" on its instance side and, through object_getClass(base), on its class
        // side. Sub adds nothing of its own. If this assertion fails, gtest only leaves the helper
        // and the calling test goes on.
        base = rt::defineClass("Base", rt::NSClassFromString("NSObject"));
        sub = rt::defineClass("Sub", base);
        ASSERT_TRUE(base && sub);
        rt::class_addMethod(base, "name", answering("base instance"), "@16@0:8");
        rt::class_addMethod(rt::object_getClass(base), "name", answering("base class"), "@16@0:8");
    }

    rt::ClassRef base, sub;
};

TEST_F(RuntimeTest, ClassesAreFoundByNameOnceDefined) {
    // NSObject and NSData exist right after a reset, without being defined by the test.
    EXPECT_TRUE(rt::NSClassFromString("NSObject"));
    EXPECT_TRUE(rt::NSClassFromString("NSData"));
    EXPECT_FALSE(rt::NSClassFromString("Missing"));

    rt::ClassRef made = rt::defineClass("Made", rt::NSClassFromString("NSObject"));
    ASSERT_TRUE(made);
    EXPECT_EQ(rt::NSClassFromString("Made"), made);
    EXPECT_EQ(made->name(), "Made");
    // A second definition under a taken name gives a null class and leaves the first one
    // registered.
    EXPECT_FALSE(rt::defineClass("Made", nullptr)) << "a name is registered once";

    // Disposing of a class removes its name, so the lookup fails afterwards.
    rt::disposeClass(made);
    EXPECT_FALSE(rt::NSClassFromString("Made"));
}

TEST_F(RuntimeTest, MessagesFindInheritedMethodsOnBothSides) {
    makeBaseAndSub();
    rt::ObjectRef instance = rt::createInstance(sub);
    EXPECT_EQ(sendText(instance, "name"), "base instance");
    EXPECT_EQ(sendText(sub, "name"), "base class");
    // "class" answers the same class whether it is sent to an instance or to the class itself.
    EXPECT_EQ(rt::msgSend(instance, "class").object(), sub);
    EXPECT_EQ(rt::msgSend(sub, "class").object(), sub);
    // The root class side inherits the root's instance methods, as on the platform.
    EXPECT_EQ(*rt::msgSend(sub, "className").text(), "Sub");
    // A message to nil answers nil, while an unknown selector throws on either side.
    EXPECT_TRUE(rt::msgSend(nullptr, "name").isNil());
    EXPECT_THROW(rt::msgSend(instance, "missing:"), rt::UnrecognizedSelector);
    EXPECT_THROW(rt::msgSend(sub, "missing"), rt::UnrecognizedSelector);
}

TEST_F(RuntimeTest, ImplementationsGetReceiverSelectorAndArguments) {
    makeBaseAndSub();
    rt::class_addMethod(
        base, "join:with:",
        rt::makeImplementation([](const rt::ObjectRef& self, const std::string& sel,
                                  const Value::List& args) {
            // Arguments arrive in the order given to msgSend, and the selector arrives with its
            // colons.
            return Value(self->className() + " " + sel + " " + *args[0].text() + *args[1].text());
        }),
        "@32@0:8@16@24");
    Value v = rt::msgSend(rt::createInstance(sub), "join:with:", {"a", "b"});
    EXPECT_EQ(*v.text(), "Sub join:with: ab");
}

TEST_F(RuntimeTest, ChangedSuperclassServesLaterClassMessages) {
    makeBaseAndSub();
    rt::ClassRef other = rt::defineClass("Other", rt::NSClassFromString("NSObject"));
    rt::class_addMethod(rt::object_getClass(other), "registerBundle", answering("other"),
                        "v16@0:8");
    rt::ClassRef principal = rt::defineClass("Principal", rt::NSClassFromString("NSObject"));
    EXPECT_THROW(rt::msgSend(principal, "registerBundle"), rt::UnrecognizedSelector);

    // class_setSuperclass answers the old superclass and also re-parents the class side. That is
    // why the class message registerBundle, which only Other's class side has, is now found for
    // Principal.
    EXPECT_EQ(rt::class_setSuperclass(principal, other), rt::NSClassFromString("NSObject"));
    EXPECT_EQ(principal->superclass(), other);
    EXPECT_EQ(rt::object_getClass(principal)->superclass(), rt::object_getClass(other));
    EXPECT_EQ(sendText(principal, "registerBundle"), "other");
    EXPECT_TRUE(rt::createInstance(principal)->isKindOfClass(*other));
}

TEST_F(RuntimeTest, MethodListHoldsOwnMethodsInOrderWithTheirTypes) {
    makeBaseAndSub();
    rt::IMP first = answering("1");
    rt::class_addMethod(sub, "first", first, "v16@0:8");
    rt::class_addMethod(sub, "second:", answering("2"), "v24@0:8@16");

    // Only methods added to the class itself are listed, in the order they were added.
    auto list = rt::class_copyMethodList(sub);
    ASSERT_EQ(list.size(), 2u) << "inherited methods are not listed";
    EXPECT_EQ(rt::method_getName(list[0]), "first");
    EXPECT_EQ(rt::method_getImplementation(list[0]), first);
    EXPECT_EQ(rt::method_getTypeEncoding(list[0]), "v16@0:8");
    EXPECT_EQ(rt::method_getName(list[1]), "second:");
    EXPECT_EQ(rt::method_getTypeEncoding(list[1]), "v24@0:8@16");

    auto classSide = rt::class_copyMethodList(rt::object_getClass(base));
    ASSERT_EQ(classSide.size(), 1u);
    EXPECT_EQ(rt::method_getName(classSide[0]), "name");
    EXPECT_TRUE(rt::class_copyMethodList(rt::object_getClass(sub)).empty());
}

TEST_F(RuntimeTest, AddKeepsAnOwnMethodAndOverridesAnInheritedOne) {
    makeBaseAndSub();
    // The add is refused when the class already has its own method of that name, and the existing
    // implementation keeps answering.
    EXPECT_FALSE(rt::class_addMethod(base, "name", answering("new"), "@16@0:8"));
    EXPECT_EQ(sendText(rt::createInstance(base), "name"), "base instance");

    // When the method is only inherited, the add succeeds and overrides it for Sub alone.
    EXPECT_TRUE(rt::class_addMethod(sub, "name", answering("sub"), "@16@0:8"));
    EXPECT_EQ(sendText(rt::createInstance(sub), "name"), "sub");
    EXPECT_EQ(sendText(rt::createInstance(base), "name"), "base instance");
}

TEST_F(RuntimeTest, MethodLookupFindsInheritedMethodsOfTheAskedKindOnly) {
    makeBaseAndSub();
    rt::MethodRef instanceMethod = rt::class_getInstanceMethod(sub, "name");
    rt::MethodRef classMethod = rt::class_getClassMethod(sub, "name");
    ASSERT_TRUE(instanceMethod && classMethod);
    // A lookup from Sub finds Base's own method entry, the same reference, not a copy for Sub.
    EXPECT_EQ(instanceMethod, rt::class_getInstanceMethod(base, "name"));
    EXPECT_NE(instanceMethod, classMethod);
    EXPECT_FALSE(rt::class_getInstanceMethod(sub, "missing"));
    EXPECT_FALSE(rt::class_getClassMethod(sub, "missing"));
    EXPECT_FALSE(rt::class_getInstanceMethod(nullptr, "name"));
}

TEST_F(RuntimeTest, ExchangeSwapsImplementationsAndIgnoresAMissingMethod) {
    makeBaseAndSub();
    rt::class_addMethod(base, "other", answering("base other"), "@16@0:8");
    rt::MethodRef name = rt::class_getInstanceMethod(base, "name");
    rt::MethodRef other = rt::class_getInstanceMethod(base, "other");
    rt::ObjectRef instance = rt::createInstance(base);

    // The two entries swap implementations, so each selector now answers with the other's text.
    rt::method_exchangeImplementations(name, other);
    EXPECT_EQ(sendText(instance, "name"), "base other");
    EXPECT_EQ(sendText(instance, "other"), "base instance");

    rt::IMP before = rt::method_getImplementation(name);
    // A null on either side is ignored and leaves the implementation unchanged.
    rt::method_exchangeImplementations(name, nullptr);
    rt::method_exchangeImplementations(nullptr, name);
    EXPECT_EQ(rt::method_getImplementation(name), before);
}

TEST_F(RuntimeTest, ExchangeOnAnInheritedMethodActsOnTheSuperclass) {
    makeBaseAndSub();
    rt::ClassRef sibling = rt::defineClass("Sibling", base);
    rt::class_addMethod(sub, "mine", answering("sub mine"), "@16@0:8");

    // The "name" entry found from Sub belongs to Base, so the exchange changes Base's table. Every
    // subclass that inherits "name" sees the change, including Sibling, and Sub's own "mine" now
    // answers with Base's old implementation.
    rt::method_exchangeImplementations(rt::class_getInstanceMethod(sub, "name"),
                                       rt::class_getInstanceMethod(sub, "mine"));
    EXPECT_EQ(sendText(rt::createInstance(sub), "name"), "sub mine");
    EXPECT_EQ(sendText(rt::createInstance(sibling), "name"), "sub mine");
    EXPECT_EQ(sendText(rt::createInstance(sub), "mine"), "base instance");
}

TEST_F(RuntimeTest, ReplaceAnswersOnlyTheClassesOwnImplementation) {
    makeBaseAndSub();
    rt::IMP baseOwn = rt::method_getImplementation(rt::class_getInstanceMethod(base, "name"));
    rt::IMP replacement = answering("replaced");

    // Own method: replaced in place, the old one answered, the type kept.
    EXPECT_EQ(rt::class_replaceMethod(base, "name", replacement, "ignored"), baseOwn);
    EXPECT_EQ(sendText(rt::createInstance(base), "name"), "replaced");
    EXPECT_EQ(rt::method_getTypeEncoding(base->ownMethod("name")), "@16@0:8");

    // Inherited only: an override is added and nothing is answered.
    EXPECT_EQ(rt::class_replaceMethod(sub, "name", answering("sub"), "@16@0:8"), nullptr);
    EXPECT_TRUE(sub->ownMethod("name"));
    EXPECT_EQ(sendText(rt::createInstance(sub), "name"), "sub");
    EXPECT_EQ(sendText(rt::createInstance(base), "name"), "replaced");

    // Absent everywhere: added.
    EXPECT_EQ(rt::class_replaceMethod(sub, "fresh", answering("fresh"), "@16@0:8"), nullptr);
    EXPECT_EQ(sendText(rt::createInstance(sub), "fresh"), "fresh");
}

// initialize is a class-side method of Base. Defining methods and looking them up never runs it.
// The first message to Sub runs it for Base and then for Sub, while the repeated message and
// createInstance(base) run nothing more. Messaging its own class from inside initialize does not
// run it again.
TEST_F(RuntimeTest, InitializeRunsOnceSuperclassFirstBeforeTheFirstMessage) {
    makeBaseAndSub();
    std::vector<std::string> ran;
    rt::IMP init = rt::makeImplementation([&](const rt::ObjectRef& self, auto&, auto&) {
        ran.push_back(self->className());
        rt::msgSend(self, "name");  // the initialiser may message its own class
        return Value();
    });
    rt::class_addMethod(rt::object_getClass(base), "initialize", init, "v16@0:8");
    EXPECT_TRUE(ran.empty()) << "defining and finding methods runs no initialiser";
    rt::class_getClassMethod(sub, "name");
    EXPECT_TRUE(ran.empty());

    rt::msgSend(sub, "name");
    rt::msgSend(sub, "name");
    rt::createInstance(base);
    // The subclass has no initialiser of its own, so the inherited one runs for it as well.
    EXPECT_EQ(ran, (std::vector<std::string>{"Base", "Sub"}));
    EXPECT_TRUE(sub->isInitialized());
}

TEST_F(RuntimeTest, InitializeRunsOnceWhenThreadsRaceForTheFirstMessage) {
    makeBaseAndSub();
    std::atomic<int> runs{0};
    rt::class_addMethod(rt::object_getClass(sub), "initialize",
                        rt::makeImplementation([&](auto&, auto&, auto&) {
                            ++runs;
                            std::this_thread::yield();
                            return Value();
                        }),
                        "v16@0:8");
    std::atomic<int> sawUninitialised{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            rt::msgSend(sub, "name");
            if (runs.load() != 1)
                ++sawUninitialised;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(sawUninitialised.load(), 0) << "a message waits for the initialiser to end";
}

TEST_F(RuntimeTest, SendsStayConsistentWhileAnotherThreadExchanges) {
    makeBaseAndSub();
    rt::class_addMethod(base, "other", answering("base other"), "@16@0:8");
    rt::MethodRef name = rt::class_getInstanceMethod(base, "name");
    rt::MethodRef other = rt::class_getInstanceMethod(base, "other");
    rt::ObjectRef instance = rt::createInstance(sub);
    std::atomic<bool> stop{false};
    std::atomic<int> foreign{0};
    // Every send must answer with one of the two whole implementations, even while they are being
    // swapped. The 2000 exchanges are an even number, so "name" ends with its first
    // implementation.
    std::thread sender([&] {
        while (!stop) {
            std::string t = sendText(instance, "name");
            if (t != "base instance" && t != "base other")
                ++foreign;
        }
    });
    for (int i = 0; i < 2000; ++i)
        rt::method_exchangeImplementations(name, other);
    stop = true;
    sender.join();
    EXPECT_EQ(foreign.load(), 0);
    EXPECT_EQ(sendText(instance, "name"), "base instance");
}

TEST_F(RuntimeTest, KeyValueAccessPrefersAccessorsAndFollowsKeyPaths) {
    makeBaseAndSub();
    rt::class_addMethod(
        base, "setTitle:",
        rt::makeImplementation([](const rt::ObjectRef& self, auto&, const Value::List& args) {
            self->store("title", "set: " + *args[0].text());
            return Value();
        }),
        "v24@0:8@16");
    rt::ObjectRef object = rt::createInstance(sub);
    object->store("name", "stored");
    // A "name" method exists, so valueForKey answers through it and ignores the stored value.
    EXPECT_EQ(*object->valueForKey("name").text(), "base instance") << "the accessor wins";
    // setValueForKey goes through setTitle:, which stores a prefixed text under "title". With no
    // title method, the stored value is then read back directly.
    object->setValueForKey("title", "x");
    EXPECT_EQ(*object->valueForKey("title").text(), "set: x");
    // With no setter, the value is stored under the key as given. A key that was never stored
    // reads as nil.
    object->setValueForKey("_plain", 7);
    EXPECT_EQ(object->valueForKey("_plain"), Value(7));
    EXPECT_TRUE(object->valueForKey("_unknown").isNil());

    // The chain the compose window's attachments hold their data by.
    rt::ObjectRef wrapper = rt::createInstance(base);
    wrapper->store("_contents", rt::makeData(Bytes{1, 2, 3}));
    rt::ObjectRef source = rt::createInstance(base);
    source->store("_fileWrapper", wrapper);
    rt::ObjectRef attachment = rt::createInstance(base);
    attachment->store("_dataSource", source);
    attachment->store("_info", Value::Table{{"size", 3}});

    // Each dot-separated part is looked up on the value the previous part gave. Objects answer
    // through their stored keys, and a Value::Table answers by its entries.
    Value contents = attachment->valueForKeyPath("_dataSource._fileWrapper._contents");
    ASSERT_TRUE(contents.object());
    EXPECT_TRUE(contents.object()->isKindOfClass("NSData"));
    EXPECT_EQ(rt::dataBytes(contents), (Bytes{1, 2, 3}));
    EXPECT_EQ(attachment->valueForKeyPath("_info.size"), Value(3));
    // A missing key on the way, or a step past a plain number, ends the path with nil instead of
    // an error.
    EXPECT_TRUE(attachment->valueForKeyPath("_dataSource._missing._contents").isNil());
    EXPECT_TRUE(attachment->valueForKeyPath("_info.size.more").isNil());
    EXPECT_EQ(rt::msgSend(attachment, "valueForKeyPath:", {"_info.size"}), Value(3));
}

TEST_F(RuntimeTest, DataObjectsAndPlainBytesBothGiveTheirBytes) {
    // Passing true makes the data object a _NSDispatchData. It still counts as NSData, answers its
    // length and gives back its bytes.
    rt::ObjectRef dispatchData = rt::makeData(Bytes{9}, true);
    EXPECT_EQ(dispatchData->className(), "_NSDispatchData");
    EXPECT_TRUE(dispatchData->isKindOfClass("NSData"));
    EXPECT_EQ(rt::msgSend(dispatchData, "length"), Value(1));
    EXPECT_EQ(rt::dataBytes(dispatchData), (Bytes{9}));
    // dataBytes also accepts a plain Bytes value. A text value, or an object that is not NSData,
    // gives nullopt.
    EXPECT_EQ(rt::dataBytes(Value(Bytes{4, 5})), (Bytes{4, 5}));
    EXPECT_EQ(rt::dataBytes(Value("text")), std::nullopt);
    EXPECT_EQ(rt::dataBytes(rt::createInstance(rt::NSClassFromString("NSObject"))), std::nullopt);
}

TEST_F(RuntimeTest, ResetKeepsImagesClassesFreshAndDropsTheRest) {
    // The image stays for the rest of the process, so it holds nothing of this test's frame.
    static int loads = 0;
    // addImage runs the loader at once and runs it again on each reset. defineClass gives null
    // when the name is already taken, and the check means a method is only added to a class this
    // loader made.
    rt::addImage("test image", [] {
        ++loads;
        rt::ClassRef cls = rt::defineClass("FromImage", rt::NSClassFromString("NSObject"));
        if (cls)
            rt::class_addMethod(cls, "name", answering("image"), "@16@0:8");
    });
    EXPECT_EQ(loads, 1);
    rt::ClassRef first = rt::NSClassFromString("FromImage");
    ASSERT_TRUE(first);
    // The message initializes FromImage, so the check after the reset shows that this state was
    // dropped.
    rt::msgSend(first, "class");
    // A class defined outside any image, with no superclass.
    rt::defineClass("Transient", nullptr);

    // The reset drops all classes and reruns the image loader. FromImage comes back as a new,
    // uninitialized class object, and Transient does not come back.
    rt::resetForTesting();
    EXPECT_EQ(loads, 2);
    rt::ClassRef second = rt::NSClassFromString("FromImage");
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_FALSE(second->isInitialized());
    EXPECT_FALSE(rt::NSClassFromString("Transient"));
}

}  // namespace
