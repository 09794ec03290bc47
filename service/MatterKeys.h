#pragma once

#include <string_view>

#include "platform/ui/ArrayController.h"
#include "service/Matter.h"

// The keys of a `Matter` for filters and table columns: each field under its own name, `open`
// as the number 1 or 0.
inline platform::ui::KeyGetter<Matter> matterKeyGetter(std::string_view key) {
    using platform::ui::KeyValue;
    if (key == "clientName")
        return [](const Matter& m) { return KeyValue::of(std::string_view(m.clientName())); };
    if (key == "matterNumber")
        return [](const Matter& m) { return KeyValue::of(std::string_view(m.matterNumber())); };
    if (key == "matterDescription")
        return
            [](const Matter& m) { return KeyValue::of(std::string_view(m.matterDescription())); };
    if (key == "email")
        return [](const Matter& m) { return KeyValue::of(std::string_view(m.email())); };
    if (key == "matterID")
        return [](const Matter& m) { return KeyValue::of(m.matterID()); };
    if (key == "open")
        return [](const Matter& m) { return KeyValue::of(m.open()); };
    return nullptr;
}
