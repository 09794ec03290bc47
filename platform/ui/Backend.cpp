/*
 * Keeps a registry of back-end factories by name and the one back end now in use. The registry is
 * guarded by a mutex and starts with a headless back end that does nothing. The first call to
 * backend() reads the "ui.backend" setting and builds that back end through make. When the name is
 * unknown or its factory returns none, it logs why and builds the headless one instead. useBackend
 * replaces the back end in use at once.
 */
#include "platform/ui/Backend.h"

#include <map>
#include <mutex>

#include "platform/log/Log.h"
#include "platform/store/Settings.h"

namespace platform::ui {

namespace {

// Draws nothing: what a window shows is the layer's own record (Driver.h), which tests read.
class HeadlessBackend final : public Backend {
  public:
    std::string name() const override { return "headless"; }
    void present(Window&) override {}
    void update(Window&, Property) override {}
    void update(View&, Property) override {}
    void hide(Window&) override {}
    void close(Window&) override {}
    void forget(Window&) override {}
    void present(Alert&) override {}
    void close(Alert&) override {}
};

using Factory = BackendFactory;

struct Registry {
    std::mutex mutex;
    std::map<std::string, Factory> factories{
        {"headless", [](std::string*) { return std::make_unique<HeadlessBackend>(); }}};
    std::unique_ptr<Backend> current;
};

Registry& registry() {
    // A function-local static is built on its first call, so a static initialiser in another
    // library can register a factory before or after this file's statics are set up.
    static auto* r = new Registry;  // never destroyed: windows may go at exit
    return *r;
}

// The back end of that name, or none with what went wrong in `*why`.
std::unique_ptr<Backend> make(const std::string& name, std::string* why) {
    Factory factory;
    {
        std::lock_guard lock(registry().mutex);
        auto it = registry().factories.find(name);
        if (it == registry().factories.end()) {
            *why = "Unknown interface back end \"" + name + "\"";
            return nullptr;
        }
        // The factory is copied out so it runs after the lock is released; a factory that calls
        // registerBackend would otherwise lock the same mutex again.
        factory = it->second;
    }
    std::string reason;
    auto made = factory(&reason);
    if (!made)
        *why = "The interface back end \"" + name +
               "\" cannot start: " + (reason.empty() ? std::string("it gave no reason") : reason);
    return made;
}

}  // namespace

Backend& backend() {
    Registry& r = registry();
    // After the first call has filled current, later calls return the cached back end without
    // reading the setting again.
    if (!r.current) {
        std::string name = settings::get("ui.backend", "headless");
        std::string why;
        r.current = make(name, &why);
        if (!r.current) {
            log::write(why + "; using the headless back end");
            // This second attempt overwrites `why`; the headless entry is whatever factory is
            // registered under that name at this moment.
            r.current = make("headless", &why);
        }
    }
    return *r.current;
}

std::string backendName() {
    return backend().name();
}

void registerBackend(const std::string& name, Factory factory) {
    std::lock_guard lock(registry().mutex);
    registry().factories[name] = std::move(factory);
}

std::vector<std::string> registeredBackends() {
    std::lock_guard lock(registry().mutex);
    std::vector<std::string> names;
    // A std::map yields its keys sorted, so the names come back in alphabetical order rather than
    // in registration order.
    for (const auto& [name, factory] : registry().factories)
        names.push_back(name);
    return names;
}

bool useBackend(const std::string& name) {
    std::string why;
    auto made = make(name, &why);
    if (!made) {
        log::write(why);
        return false;
    }
    // This replaces the cached choice, so later backend() calls use it and do not consult the
    // setting.
    registry().current = std::move(made);
    return true;
}

}  // namespace platform::ui
