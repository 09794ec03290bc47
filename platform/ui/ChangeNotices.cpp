/*
 * Observers live in a shared list of (id, callback) pairs. A Subscription holds only a weak
 * pointer to that list and its id. Resetting a subscription after its ChangeNotices is gone
 * therefore finds no list and does nothing.
 */
#include "platform/ui/ChangeNotices.h"

#include <algorithm>

namespace platform::ui {

ChangeNotices::ChangeNotices()
    : observers_(std::make_shared<std::vector<std::pair<std::size_t, Observer>>>()) {}

void ChangeNotices::Subscription::reset() {
    if (auto list = observers_.lock())
        std::erase_if(*list, [&](const auto& entry) { return entry.first == id_; });
    observers_.reset();
}

ChangeNotices::Subscription ChangeNotices::subscribe(Observer observer) {
    Subscription s;
    s.id_ = nextId_++;
    s.observers_ = observers_;
    observers_->emplace_back(s.id_, std::move(observer));
    return s;
}

void ChangeNotices::notify(Property property) const {
    // A copy: an observer may subscribe or unsubscribe while it is told.
    auto snapshot = *observers_;
    for (const auto& told : snapshot) {
        // An observer removed by an earlier callback in this pass is skipped; one added during the
        // pass is heard only from the next notify.
        bool stillThere = std::any_of(observers_->begin(), observers_->end(),
                                      [&](const auto& entry) { return entry.first == told.first; });
        if (stillThere)
            told.second(property);
    }
}

}  // namespace platform::ui
