#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

// Change notices of a model: every property that a widget shows is announced by name when it
// changes (the names are listed in Backend.h). Main thread only.
namespace platform::ui {

using Property = std::string_view;

class ChangeNotices {
  public:
    using Observer = std::function<void(Property)>;

    // Ends the observation when destroyed (or when reset). Move-only.
    class Subscription {
      public:
        Subscription() = default;
        Subscription(Subscription&&) noexcept = default;
        Subscription& operator=(Subscription&&) noexcept = default;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription() { reset(); }
        void reset();

      private:
        friend class ChangeNotices;
        std::weak_ptr<std::vector<std::pair<std::size_t, Observer>>> observers_;
        std::size_t id_ = 0;
    };

    ChangeNotices();
    ChangeNotices(const ChangeNotices&) = delete;
    ChangeNotices& operator=(const ChangeNotices&) = delete;
    ~ChangeNotices() = default;

    [[nodiscard]] Subscription subscribe(Observer observer);
    // Tells every observer, in the order they subscribed. An observer may unsubscribe itself.
    void notify(Property property) const;

  private:
    std::shared_ptr<std::vector<std::pair<std::size_t, Observer>>> observers_;
    std::size_t nextId_ = 1;
};

}  // namespace platform::ui
