/*
 * Turns a JSON layout resource into a Window. load finds the bundle's "<name>.json", reads it
 * under a size cap and hands the text to build, which parses it and runs a Builder. The Builder
 * sets the window from the "window" object, then makes every "objects" entry and then every
 * "views" entry, naming each under its id and outlet so later entries can refer to earlier ones
 * and the owner's outlets, actions and bindings get filled. Kinds not built in come from factories
 * registered by kind in a process-wide, mutex-guarded registry. Problems that do not stop the
 * build are written to the log.
 */
#include "platform/ui/Layout.h"

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/base/Json.h"
#include "platform/base/Numbers.h"
#include "platform/log/Log.h"
#include "platform/ui/Controls.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/TableView.h"
#include "platform/ui/WindowController.h"

namespace platform::ui {

using json = nlohmann::json;

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, Layout::Factory> kinds;
};

Registry& registry() {
    // Never deleted, so registrations stay valid through static destruction.
    static auto* r = new Registry;
    return *r;
}

std::optional<Layout::Factory> registeredFactory(const std::string& kind) {
    std::lock_guard lock(registry().mutex);
    auto it = registry().kinds.find(kind);
    if (it == registry().kinds.end())
        return std::nullopt;
    // A copy is answered so the factory is called after the lock is released.
    return it->second;
}

// Converts recursively; null and any other JSON type give an empty Value.
Value toValue(const json& j) {
    switch (j.type()) {
        case json::value_t::boolean:
            return j.get<bool>();
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return j.get<std::int64_t>();
        case json::value_t::number_float:
            return j.get<double>();
        case json::value_t::string:
            return j.get<std::string>();
        case json::value_t::array: {
            Value::List list;
            for (const auto& item : j)
                list.push_back(toValue(item));
            return list;
        }
        case json::value_t::object: {
            Value::Table table;
            for (const auto& [key, item] : j.items())
                table[key] = toValue(item);
            return table;
        }
        default:
            return {};
    }
}

std::string text(const json& entry, const char* key, const std::string& fallback = {}) {
    auto it = entry.find(key);
    // A present member of another type also gives the fallback: "title": 5 reads as the fallback.
    return it != entry.end() && it->is_string() ? it->get<std::string>() : fallback;
}

double number(const json& entry, const char* key, double fallback) {
    auto it = entry.find(key);
    // Integers count as numbers here and are read as doubles.
    return it != entry.end() && it->is_number() ? it->get<double>() : fallback;
}

// A number member truncated toward zero; the fallback for anything else, a number outside the
// integer range included.
std::int64_t integer(const json& entry, const char* key, std::int64_t fallback) {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_number())
        return fallback;
    return platform::truncatedInt64(it->get<double>()).value_or(fallback);
}

bool truth(const json& entry, const char* key, bool fallback) {
    auto it = entry.find(key);
    // Only a JSON boolean counts; 1 or "true" gives the fallback.
    return it != entry.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// Builds one layout against its owner, collecting what does not connect into the log.
class Builder {
  public:
    Builder(const std::string& name, const Bundle& bundle, WindowController* owner)
        : name_(name), bundle_(bundle), owner_(owner) {}

    // error is optional; when given it is set only on failure.
    std::shared_ptr<Window> build(const json& layout, std::string* error) {
        if (!layout.is_object() || !layout.contains("window") || !layout["window"].is_object()) {
            if (error)
                *error = "not a layout: no window";
            return nullptr;
        }
        window_ = std::make_shared<Window>();
        const json& w = layout["window"];
        window_->setLayoutName(name_);
        window_->setTitle(text(w, "title"));
        // Missing values default to a 480 by 360 content size, resizable and closable.
        window_->setContentSize({number(w, "width", 480), number(w, "height", 360)});
        window_->setResizable(truth(w, "resizable", true));
        window_->setHasCloseButton(truth(w, "closable", true));
        window_->setOwner(owner_);
        // The owner becomes the delegate only when "delegate" is exactly "owner".
        if (text(w, "delegate") == "owner")
            window_->setDelegate(owner_);

        // Objects come before views so that a view, such as a table naming its content, can refer
        // to an object by id.
        if (auto it = layout.find("objects"); it != layout.end() && it->is_array())
            for (const json& entry : *it)
                addObject(entry);
        if (auto it = layout.find("views"); it != layout.end() && it->is_array())
            for (const json& entry : *it)
                if (auto view = makeView(entry))
                    window_->addView(view);
        return window_;
    }

  private:
    void note(const std::string& line) { log::write("Layout " + name_ + ": " + line); }

    // Registers the object under its outlet and id, and fills the owner's outlet.
    void name(const json& entry, const std::shared_ptr<LayoutObject>& object) {
        std::string outlet = text(entry, "outlet");
        // The id defaults to the outlet; a later entry with the same id or outlet replaces the
        // earlier one in byName_.
        std::string id = text(entry, "id", outlet);
        if (!id.empty())
            byName_[id] = object;
        if (outlet.empty())
            return;
        byName_[outlet] = object;
        window_->addOutlet(outlet, object);
        if (!owner_)
            return;
        // Three cases: none means the owner has no such outlet, false means the outlet does not
        // take this object, true means it was filled and nothing is logged.
        std::optional<bool> filled = owner_->fillOutlet(outlet, object);
        if (!filled)
            note("the owner has no outlet " + outlet);
        else if (!*filled)
            note("the outlet " + outlet + " does not take a " + text(entry, "kind"));
    }

    void addObject(const json& entry) {
        std::string kind = text(entry, "kind");
        auto factory = registeredFactory(kind);
        if (!factory) {
            note("unknown object kind \"" + kind + "\"");
            return;
        }
        const Value asValue = toValue(entry);
        // The whole entry goes to the factory as a table; a factory answering null is skipped
        // without a note.
        auto object = (*factory)(asValue.table() ? *asValue.table() : Value::Table{});
        if (!object)
            return;
        // The window keeps the object alive even when nothing else refers to it.
        window_->keepObject(object);
        name(entry, object);
    }

    // Answers null for any other kind, so makeView then tries the registry; a registered kind with
    // a built-in name is therefore never used for views.
    std::shared_ptr<View> makeBuiltIn(const std::string& kind, const json& entry) {
        if (kind == "button") {
            auto b = std::make_shared<Button>();
            b->setTitle(text(entry, "title"));
            b->setKeyEquivalent(text(entry, "keyEquivalent"));
            return b;
        }
        if (kind == "checkBox") {
            auto c = std::make_shared<CheckBox>();
            c->setTitle(text(entry, "title"));
            c->setAllowsMixedState(truth(entry, "allowsMixedState", false));
            return c;
        }
        if (kind == "textField" || kind == "label" || kind == "searchField") {
            std::shared_ptr<TextField> f;
            if (kind == "searchField")
                f = std::make_shared<SearchField>();
            else
                f = std::make_shared<TextField>();
            f->setStringValue(text(entry, "text"));
            f->setPlaceholder(text(entry, "placeholder"));
            // Labels default to not editable, text fields and search fields to editable.
            f->setEditable(truth(entry, "editable", kind != "label"));
            return f;
        }
        if (kind == "textView") {
            auto t = std::make_shared<TextView>();
            t->setString(text(entry, "text"));
            t->setEditable(truth(entry, "editable", false));
            return t;
        }
        if (kind == "radioGroup")
            return makeRadioGroup(entry);
        if (kind == "table")
            return makeTable(entry);
        if (kind == "customView")
            return std::make_shared<CustomView>();
        if (kind == "segmentedControl")
            return makeSegmented(entry);
        return nullptr;
    }

    std::shared_ptr<View> makeRadioGroup(const json& entry) {
        auto group = std::make_shared<RadioGroup>();
        if (auto it = entry.find("cells"); it != entry.end() && it->is_array())
            for (const json& c : *it) {
                auto cell = std::make_shared<ButtonCell>();
                // A cell's identifier is its id, else its outlet, else empty; cells get no
                // numbered default.
                cell->setIdentifier(text(c, "id", text(c, "outlet")));
                cell->setTitle(text(c, "title"));
                cell->setEnabled(truth(c, "enabled", true));
                // The state is set only for a JSON integer, converted straight to State.
                if (auto s = c.find("state"); s != c.end() && s->is_number_integer())
                    cell->setState(State(s->get<std::int64_t>()));
                // Each cell is named, and the owner's outlet filled, before it joins the group.
                name(c, cell);
                group->addCell(cell);
            }
        return group;
    }

    std::shared_ptr<View> makeTable(const json& entry) {
        auto table = std::make_shared<TableView>();
        std::vector<TableColumn> columns;
        if (auto it = entry.find("columns"); it != entry.end() && it->is_array())
            for (const json& c : *it)
                columns.push_back({text(c, "key"), text(c, "title"), number(c, "width", 100)});
        table->setColumns(std::move(columns));
        table->setAllowsMultipleSelection(truth(entry, "multipleSelection", false));
        std::string content = text(entry, "content");
        if (!content.empty()) {
            // An unknown name and an object that is not an ArrangedObjects both leave the table
            // without a source and write the note.
            auto source = std::dynamic_pointer_cast<ArrangedObjects>(byName_[content]);
            if (source)
                table->setSource(source);
            else
                note("the table's content " + content + " is not a list of arranged objects");
        }
        return table;
    }

    std::shared_ptr<View> makeSegmented(const json& entry) {
        auto control = std::make_shared<SegmentedControl>();
        // A "segments" member that is not an array gives zero segments.
        const json segments = entry.value("segments", json::array());
        control->setSegmentCount(segments.is_array() ? segments.size() : 0);
        for (std::size_t i = 0; i < control->segmentCount(); ++i) {
            const json& s = segments[i];
            control->setWidth(number(s, "width", 0), i);
            control->setLabel(text(s, "label"), i);
            control->setToolTip(text(s, "toolTip"), i);
            control->setEnabled(truth(s, "enabled", true), i);
            if (std::string image = text(s, "image"); !image.empty()) {
                // A missing resource leaves the segment without an image and writes a note; its
                // other settings stay.
                control->setImage(Image::named(bundle_, image), i);
                if (!control->segment(i).image)
                    note("no image resource " + image);
            }
        }
        // A missing or non-numeric mode or style gives 0; a fractional one is truncated.
        control->setTrackingMode(SegmentedControl::TrackingMode(integer(entry, "trackingMode", 0)));
        control->setSegmentStyle(SegmentedControl::Style(integer(entry, "segmentStyle", 0)));
        return control;
    }

    std::shared_ptr<View> makeView(const json& entry) {
        if (!entry.is_object())
            return nullptr;
        std::string kind = text(entry, "kind");
        std::shared_ptr<View> view = makeBuiltIn(kind, entry);
        if (!view) {
            if (auto factory = registeredFactory(kind)) {
                const Value asValue = toValue(entry);
                // A factory object that is not a View counts as an unknown kind.
                view = std::dynamic_pointer_cast<View>(
                    (*factory)(asValue.table() ? *asValue.table() : Value::Table{}));
            }
        }
        if (!view) {
            note("unknown view kind \"" + kind + "\"");
            return nullptr;
        }
        // The counter rises for every view of the kind, named or not: after a named button, the
        // next unnamed button becomes "button2".
        ++counts_[kind];
        // The identifier is the id, else the outlet, else the kind with its count.
        view->setIdentifier(
            text(entry, "id", text(entry, "outlet", kind + std::to_string(counts_[kind]))));
        // A frame needs exactly four items; an item that is not a number throws a json exception,
        // which Layout::build reports as malformed.
        if (auto it = entry.find("frame"); it != entry.end() && it->is_array() && it->size() == 4)
            view->setFrame({(*it)[0].get<double>(), (*it)[1].get<double>(), (*it)[2].get<double>(),
                            (*it)[3].get<double>()});
        view->setHidden(truth(entry, "hidden", false));
        if (auto control = std::dynamic_pointer_cast<Control>(view))
            connect(*control, entry);
        // Named last, so the owner's outlet receives the fully set up view.
        name(entry, view);
        return view;
    }

    void connect(Control& control, const json& entry) {
        // Controls default to enabled; a tag is set only for a JSON integer.
        control.setEnabled(truth(entry, "enabled", true));
        if (auto it = entry.find("tag"); it != entry.end() && it->is_number_integer())
            control.setTag(it->get<std::int64_t>());
        std::string action = text(entry, "action");
        if (!action.empty()) {
            control.setAction(action);
            // The target defaults to "owner"; any other target is logged and left unset, while the
            // action stays set.
            std::string target = text(entry, "target", "owner");
            if (target != "owner")
                note("unknown target " + target);
            else if (owner_) {
                control.setTarget(static_cast<Responder*>(owner_));
                // A missing action is only logged; the target stays set.
                if (!owner_->respondsToAction(action))
                    note("the owner has no action " + action);
            }
        }
        auto bind = entry.find("bind");
        if (bind == entry.end() || !bind->is_object() || !bind->contains("value"))
            return;
        const json& value = (*bind)["value"];
        // "value" is either the key as a string or an object whose "to" member is the key.
        std::string key = value.is_string() ? value.get<std::string>() : text(value, "to");
        // Without an owner the binding is skipped without a note.
        if (!owner_)
            return;
        const Control::Binding* registered = owner_->binding(key);
        if (!registered) {
            note("the owner has no binding " + key);
            return;
        }
        // The registered binding is copied, so the emptyIsAbsent chosen here stays with this
        // control.
        Control::Binding binding = *registered;
        // Only the object form can turn emptyIsAbsent on; the string form always leaves it false.
        binding.emptyIsAbsent = value.is_object() && truth(value, "emptyIsAbsent", false);
        // The current value is shown before the binding is attached.
        if (binding.get)
            show(control, binding.get());
        control.bindValue(std::move(binding));
    }

    // The bound value, shown as the layout loads.
    static void show(Control& control, const Value& value) {
        // Check boxes read an integer: 0 is Off, negative is Mixed, positive is On, so -1 shows
        // Mixed and 3 shows On; a value with no integer leaves the state as it was.
        if (auto* box = dynamic_cast<CheckBox*>(&control)) {
            std::int64_t n = 0;
            if (value.integerValue(n))
                box->setState(n == 0 ? State::Off : (n < 0 ? State::Mixed : State::On));
        } else if (auto* field = dynamic_cast<TextField*>(&control)) {
            // A text field shows the value's text, or empty text for any other value.
            field->setStringValue(value.text() ? *value.text() : std::string());
        }
    }

    // A reference to the caller's name, so a Builder must not outlive the call that made it, as in
    // Layout::build.
    const std::string& name_;
    const Bundle& bundle_;
    WindowController* owner_;
    std::shared_ptr<Window> window_;
    // Everything named so far, objects, views and radio cells alike, by id and by outlet.
    std::map<std::string, std::shared_ptr<LayoutObject>> byName_;
    // Views made so far per kind, for default identifiers.
    std::map<std::string, int> counts_;
};

}  // namespace

void Layout::registerKind(const std::string& kind, Factory factory) {
    std::lock_guard lock(registry().mutex);
    // Locked, so kinds can be registered from any thread; registering a kind again replaces its
    // factory.
    registry().kinds[kind] = std::move(factory);
}

std::shared_ptr<Window> Layout::load(const Bundle& bundle, const std::string& name,
                                     WindowController* owner, std::string* error) {
    auto path = bundle.pathForResource(name, "json");
    if (!path) {
        if (error)
            *error = "no resource " + name + ".json in " + bundle.resourcePath().string();
        return nullptr;
    }
    std::ifstream in(*path, std::ios::binary);
    std::string content;
    // Reads at most one byte more than the limit: a file of the limit plus 5 bytes reads the limit
    // plus 1 and is refused, while one of exactly the limit passes. Without the extra byte a file
    // over the limit could not be told from one at it.
    content.resize(kMaxLayoutBytes + 1);
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    // A file that cannot be opened reads nothing, leaving empty text for build to judge.
    content.resize(static_cast<std::size_t>(in.gcount()));
    if (content.size() > kMaxLayoutBytes) {
        if (error)
            *error = "larger than " + std::to_string(kMaxLayoutBytes) + " bytes";
        return nullptr;
    }
    return build(content, name, bundle, owner, error);
}

std::shared_ptr<Window> Layout::build(const std::string& text, const std::string& name,
                                      const Bundle& bundle, WindowController* owner,
                                      std::string* error) {
    json layout = platform::json::parse(text);
    // The parse reports bad JSON as a discarded value rather than by throwing.
    if (layout.is_discarded()) {
        if (error)
            *error = "not JSON";
        return nullptr;
    }
    try {
        // Errors found by the Builder, such as a missing "window", are set by its build itself.
        return Builder(name, bundle, owner).build(layout, error);
    } catch (const json::exception& e) {
        // A value of the wrong type (a frame of texts): the layout is broken, not the process.
        if (error)
            *error = std::string("malformed: ") + e.what();
        return nullptr;
    }
}

}  // namespace platform::ui
