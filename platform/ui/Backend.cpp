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

using Factory = std::function<std::unique_ptr<Backend>()>;

struct Registry {
    std::mutex mutex;
    std::map<std::string, Factory> factories{
        {"headless", [] { return std::make_unique<HeadlessBackend>(); }}};
    std::unique_ptr<Backend> current;
};

Registry& registry() {
    static auto* r = new Registry;  // never destroyed: windows may go at exit
    return *r;
}

std::unique_ptr<Backend> make(const std::string& name) {
    Factory factory;
    {
        std::lock_guard lock(registry().mutex);
        auto it = registry().factories.find(name);
        if (it == registry().factories.end())
            return nullptr;
        factory = it->second;
    }
    return factory();
}

}  // namespace

Backend& backend() {
    Registry& r = registry();
    if (!r.current) {
        std::string name = settings::get("ui.backend", "headless");
        r.current = make(name);
        if (!r.current) {
            log::write("Unknown interface back end \"" + name + "\"; using headless");
            r.current = make("headless");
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
    for (const auto& [name, factory] : registry().factories)
        names.push_back(name);
    return names;
}

bool useBackend(const std::string& name) {
    auto made = make(name);
    if (!made)
        return false;
    registry().current = std::move(made);
    return true;
}

}  // namespace platform::ui
