// The runtime classes of the models' faces and the platform messages they answer (Ui.h).

#include "platform/ui/Faces.h"

#include "platform/runtime/Runtime.h"
#include "platform/ui/Controls.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Ui.h"

namespace platform::ui {

namespace rt = platform::runtime;

namespace {

// Starts at 0 and keeps it when integerValue fails, so a missing or non-numeric argument reads as
// 0.
std::int64_t integerArgument(const Value::List& args, std::size_t index) {
    std::int64_t n = 0;
    rt::argument(args, index).integerValue(n);
    return n;
}

double doubleArgument(const Value::List& args, std::size_t index) {
    // A stored double is answered as is; anything else goes through integerArgument, so text or a
    // missing argument gives 0.0.
    if (const double* d = rt::argument(args, index).as<double>())
        return *d;
    return static_cast<double>(integerArgument(args, index));
}

// A missing key gives 0; a present value is wrapped in a one-item list to reuse doubleArgument.
// Example: {"width": 32} asked for "height" gives 0.
double tableNumber(const Value::Table& table, const char* key) {
    auto it = table.find(key);
    return it == table.end() ? 0 : doubleArgument(Value::List{it->second}, 0);
}

// The table form a size travels in; setSize: reads the same two keys back through tableNumber.
Value sizeValue(const Size& size) {
    Value::Table table;
    table["width"] = size.width;
    table["height"] = size.height;
    return table;
}

// A bool is taken as is; otherwise any nonzero integer is true, and a missing or non-numeric
// argument is false.
bool truthArgument(const Value::List& args, std::size_t index) {
    const Value& v = rt::argument(args, index);
    if (const bool* b = v.as<bool>())
        return *b;
    return integerArgument(args, index) != 0;
}

// Adds `selector` to `cls`, answered by the face's model when it is a T (nil otherwise).
template <class T>
void answer(const rt::ClassRef& cls, const char* selector, const char* types,
            std::function<Value(T&, const Value::List&)> fn) {
    // The method is found on every face of cls or a subclass; when modelOf finds no T behind the
    // face, the method answers an empty Value without calling fn. types is the Objective-C type
    // encoding of the method.
    rt::class_addMethod(
        cls, selector,
        rt::makeImplementation(
            [fn = std::move(fn)](const rt::ObjectRef& self, auto&, const Value::List& args) {
                auto model = modelOf<T>(Value(self));
                return model ? fn(*model, args) : Value();
            }),
        types);
}

template <class T>
void setter(const rt::ClassRef& cls, const char* selector,
            std::function<void(T&, const Value::List&)> fn) {
    // Every setter gets the same encoding, a void return with one object argument, and answers an
    // empty Value after fn runs.
    answer<T>(cls, selector, "v24@0:8@16", [fn = std::move(fn)](T& model, const Value::List& args) {
        fn(model, args);
        return Value();
    });
}

// The superclass is looked up by name, so it must already be defined; defineViewClasses defines
// each class after its superclass for this reason.
rt::ClassRef define(const char* name, const char* superclass) {
    return rt::defineClass(name, rt::NSClassFromString(superclass));
}

void defineViewClasses() {
    rt::ClassRef view = define("NSView", "NSObject");
    answer<View>(view, "isHidden", "c16@0:8", [](View& v, auto&) { return Value(v.isHidden()); });
    setter<View>(view, "setHidden:", [](View& v, const Value::List& a) {
        v.setHidden(truthArgument(a, 0));
    });
    answer<View>(view, "identifier", "@16@0:8",
                 [](View& v, auto&) { return Value(v.identifier()); });

    rt::ClassRef control = define("NSControl", "NSView");
    answer<Control>(control, "isEnabled", "c16@0:8",
                    [](Control& c, auto&) { return Value(c.isEnabled()); });
    setter<Control>(control, "setEnabled:", [](Control& c, const Value::List& a) {
        c.setEnabled(truthArgument(a, 0));
    });
    answer<Control>(control, "tag", "q16@0:8", [](Control& c, auto&) { return Value(c.tag()); });
    setter<Control>(control, "setTag:", [](Control& c, const Value::List& a) {
        c.setTag(integerArgument(a, 0));
    });
    answer<Control>(control, "action", "@16@0:8",
                    [](Control& c, auto&) { return Value(c.action()); });
    setter<Control>(control, "setAction:", [](Control& c, const Value::List& a) {
        c.setAction(rt::textArgument(a, 0));
    });
    answer<Control>(control, "target", "@16@0:8",
                    [](Control& c, auto&) { return Value(c.targetObject()); });
    setter<Control>(control, "setTarget:", [](Control& c, const Value::List& a) {
        c.setTarget(rt::argument(a, 0).object());
    });
    answer<Control>(control, "sendAction", "v16@0:8", [](Control& c, auto&) {
        c.sendAction();
        return Value();
    });

    rt::ClassRef button = define("NSButton", "NSControl");
    answer<Button>(button, "title", "@16@0:8", [](Button& b, auto&) { return Value(b.title()); });
    setter<Button>(button, "setTitle:", [](Button& b, const Value::List& a) {
        b.setTitle(rt::textArgument(a, 0));
    });
    // Registered on NSButton for CheckBox models, so a face whose model is a Button but not a
    // CheckBox answers state with an empty Value and ignores setState:.
    answer<CheckBox>(button, "state", "q16@0:8", [](CheckBox& b, auto&) {
        return Value(static_cast<std::int64_t>(b.state()));
    });
    setter<CheckBox>(button, "setState:", [](CheckBox& b, const Value::List& a) {
        b.setState(State(integerArgument(a, 0)));
    });

    // Derives from NSView, not NSControl, so a cell's face answers the view messages but none of
    // the control ones.
    rt::ClassRef cell = define("NSButtonCell", "NSView");
    answer<ButtonCell>(cell, "state", "q16@0:8", [](ButtonCell& b, auto&) {
        return Value(static_cast<std::int64_t>(b.state()));
    });
    setter<ButtonCell>(cell, "setState:", [](ButtonCell& b, const Value::List& a) {
        b.setState(State(integerArgument(a, 0)));
    });
    answer<ButtonCell>(cell, "title", "@16@0:8",
                       [](ButtonCell& b, auto&) { return Value(b.title()); });

    // Adds nothing of its own; its faces answer only the inherited NSControl and NSView messages.
    define("NSMatrix", "NSControl");

    rt::ClassRef field = define("NSTextField", "NSControl");
    answer<TextField>(field, "stringValue", "@16@0:8",
                      [](TextField& f, auto&) { return Value(f.stringValue()); });
    setter<TextField>(field, "setStringValue:", [](TextField& f, const Value::List& a) {
        f.setStringValue(rt::textArgument(a, 0));
    });
    // Inherits the text field's messages unchanged.
    define("NSSearchField", "NSTextField");

    rt::ClassRef text = define("NSTextView", "NSView");
    answer<TextView>(text, "string", "@16@0:8",
                     [](TextView& t, auto&) { return Value(t.string()); });
    setter<TextView>(text, "setString:", [](TextView& t, const Value::List& a) {
        t.setString(rt::textArgument(a, 0));
    });
    // The argument list is ignored; the setter wrapper only supplies the void, one-argument shape.
    setter<TextView>(
        text, "scrollToEndOfDocument:", [](TextView& t, auto&) { t.scrollToEndOfDocument(); });

    rt::ClassRef table = define("NSTableView", "NSControl");
    // Only the row count is answered for tables.
    answer<TableView>(table, "numberOfRows", "q16@0:8", [](TableView& t, auto&) {
        return Value(static_cast<std::int64_t>(t.numberOfRows()));
    });

    rt::ClassRef segmented = define("NSSegmentedControl", "NSControl");
    using Seg = SegmentedControl;
    answer<Seg>(segmented, "segmentCount", "q16@0:8",
                [](Seg& s, auto&) { return Value(static_cast<std::int64_t>(s.segmentCount())); });
    setter<Seg>(segmented, "setSegmentCount:", [](Seg& s, const Value::List& a) {
        // Negative counts are clamped to zero before the size_t cast: -3 becomes 0.
        s.setSegmentCount(
            static_cast<std::size_t>(std::max<std::int64_t>(0, integerArgument(a, 0))));
    });
    answer<Seg>(segmented, "selectedSegment", "q16@0:8",
                [](Seg& s, auto&) { return Value(s.selectedSegment()); });
    setter<Seg>(segmented, "setSelectedSegment:", [](Seg& s, const Value::List& a) {
        s.setSelectedSegment(integerArgument(a, 0));
    });
    answer<Seg>(segmented, "trackingMode", "q16@0:8",
                [](Seg& s, auto&) { return Value(static_cast<std::int64_t>(s.trackingMode())); });
    setter<Seg>(segmented, "setTrackingMode:", [](Seg& s, const Value::List& a) {
        s.setTrackingMode(Seg::TrackingMode(integerArgument(a, 0)));
    });
    answer<Seg>(segmented, "segmentStyle", "q16@0:8",
                [](Seg& s, auto&) { return Value(static_cast<std::int64_t>(s.segmentStyle())); });
    setter<Seg>(segmented, "setSegmentStyle:", [](Seg& s, const Value::List& a) {
        s.setSegmentStyle(Seg::Style(integerArgument(a, 0)));
    });

    // The per-segment messages: the value first, the segment last, as the platform has them.
    auto segmentIndex = [](const Value::List& a) {
        // The segment is the second argument, at index 1, after the value.
        std::int64_t i = integerArgument(a, 1);
        // Any negative index becomes SIZE_MAX, an index no segment has: -1 gives SIZE_MAX.
        return i < 0 ? SIZE_MAX : static_cast<std::size_t>(i);
    };
    answer<Seg>(segmented, "setEnabled:forSegment:", "v28@0:8c16q20",
                [=](Seg& s, const Value::List& a) {
                    s.setEnabled(truthArgument(a, 0), segmentIndex(a));
                    return Value();
                });
    answer<Seg>(segmented, "isEnabledForSegment:", "c24@0:8q16", [](Seg& s, const Value::List& a) {
        // Here the segment is the only argument, at index 0; a negative index answers false
        // without asking the model.
        std::int64_t i = integerArgument(a, 0);
        return Value(i >= 0 && s.isEnabledForSegment(static_cast<std::size_t>(i)));
    });
    answer<Seg>(segmented, "setWidth:forSegment:", "v32@0:8d16q24",
                [=](Seg& s, const Value::List& a) {
                    s.setWidth(doubleArgument(a, 0), segmentIndex(a));
                    return Value();
                });
    answer<Seg>(segmented, "setLabel:forSegment:", "v32@0:8@16q24",
                [=](Seg& s, const Value::List& a) {
                    s.setLabel(rt::textArgument(a, 0), segmentIndex(a));
                    return Value();
                });
    answer<Seg>(segmented, "setToolTip:forSegment:", "v32@0:8@16q24",
                [=](Seg& s, const Value::List& a) {
                    s.setToolTip(rt::textArgument(a, 0), segmentIndex(a));
                    return Value();
                });
    answer<Seg>(segmented, "setImage:forSegment:", "v32@0:8@16q24",
                [=](Seg& s, const Value::List& a) {
                    // imageOf gives none when the argument is not an image face, and that none is
                    // passed on to setImage.
                    s.setImage(imageOf(rt::argument(a, 0)), segmentIndex(a));
                    return Value();
                });
    // Makes one getter per property name; the name is compared on every call, and any name other
    // than label, toolTip and width falls through to the image.
    auto segmentText = [](const char* which) {
        return [which](Seg& s, const Value::List& a) -> Value {
            std::int64_t i = integerArgument(a, 0);
            // An index outside 0 to segmentCount minus one answers an empty Value: with 3
            // segments, index 3 or -1 gives nil.
            if (i < 0 || static_cast<std::size_t>(i) >= s.segmentCount())
                return Value();
            const auto& segment = s.segment(static_cast<std::size_t>(i));
            if (std::string_view(which) == "label")
                return segment.label;
            if (std::string_view(which) == "toolTip")
                return segment.toolTip;
            if (std::string_view(which) == "width")
                return segment.width;
            // A segment without an image answers an empty Value; one with an image gets a new
            // image face on each call.
            return segment.image ? imageObject(*segment.image) : Value();
        };
    };
    answer<Seg>(segmented, "labelForSegment:", "@24@0:8q16", segmentText("label"));
    answer<Seg>(segmented, "toolTipForSegment:", "@24@0:8q16", segmentText("toolTip"));
    answer<Seg>(segmented, "widthForSegment:", "d24@0:8q16", segmentText("width"));
    answer<Seg>(segmented, "imageForSegment:", "@24@0:8q16", segmentText("image"));

    rt::ClassRef image = define("NSImage", "NSObject");
    rt::class_addMethod(image, "size",
                        rt::makeImplementation([](const rt::ObjectRef& self, auto&, auto&) {
                            // Added directly rather than through answer, because an image face
                            // holds an Image, not a view model.
                            auto face = std::dynamic_pointer_cast<ImageFace>(self);
                            if (!face)
                                return Value();
                            // Answers the shown size, which can differ from the pixel size.
                            return sizeValue(face->image.size());
                        }),
                        "{CGSize=dd}16@0:8");
    rt::class_addMethod(
        image, "setSize:",
        rt::makeImplementation([](const rt::ObjectRef& self, auto&, const Value::List& a) {
            auto face = std::dynamic_pointer_cast<ImageFace>(self);
            const Value::Table* t = rt::argument(a, 0).table();
            // A face that is not an image face, or an argument that is not a table, leaves the
            // size unchanged; missing keys read as 0, so {width: 32} sets 32 by 0.
            if (face && t) {
                face->image.setSize({tableNumber(*t, "width"), tableNumber(*t, "height")});
            }
            return Value();
        }),
        "v32@0:8{CGSize=dd}16");
}

// The comma expression runs rt::addImage during static initialisation, handing it
// defineViewClasses under the name "platform.ui"; the bool is never read.
[[maybe_unused]] const bool kDefined = (rt::addImage("platform.ui", defineViewClasses), true);

}  // namespace

rt::ObjectRef makeFace(const char* className, std::shared_ptr<View> model) {
    rt::ClassRef cls = rt::NSClassFromString(className);
    // An unknown class name falls back to NSView, so the face still answers the view messages.
    if (!cls)
        cls = rt::NSClassFromString("NSView");
    return std::make_shared<ViewFace>(cls, std::move(model));
}

std::shared_ptr<View> viewOf(const Value& face) {
    // Any value that is not a view face, an empty one included, gives null.
    auto object = std::dynamic_pointer_cast<ViewFace>(face.object());
    return object ? object->model : nullptr;
}

Value imageObject(const Image& image) {
    // Each call makes a new face holding its own Image value.
    return rt::ObjectRef(std::make_shared<ImageFace>(rt::NSClassFromString("NSImage"), image));
}

std::optional<Image> imageOf(const Value& face) {
    // Answers a copy of the face's Image; a value that is not an image face gives none.
    auto object = std::dynamic_pointer_cast<ImageFace>(face.object());
    if (!object)
        return std::nullopt;
    return object->image;
}

}  // namespace platform::ui
