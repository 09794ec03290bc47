#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Value.h"
#include "platform/ui/Bundle.h"
#include "platform/ui/Window.h"

// Window layouts: JSON files of our own in a bundle's resources ("<Resources>/<name>.json"),
// the one description of a window that every back end builds from. Main thread.
//
//   {
//     "window":  {"title": "Matters", "width": 520, "height": 380,
//                 "resizable": true, "closable": true, "delegate": "owner"},
//     "objects": [{"kind": "arrayController", "outlet": "mattersArrayController", ...}],
//     "views":   [
//       {"kind": "searchField", "id": "search", "frame": [20, 20, 480, 24],
//        "placeholder": "Search",
//        "bind": {"value": {"to": "searchFieldValue", "emptyIsAbsent": true}}},
//       {"kind": "checkBox", "id": "openOnly", "title": "Open only", "frame": [...],
//        "bind": {"value": "filteringCheckboxValue"}},
//       {"kind": "table", "outlet": "tableView", "frame": [...], "content":
//       "mattersArrayController",
//        "multipleSelection": true, "columns": [{"key": "matterNumber", "title": "Number",
//        "width": 120}]},
//       {"kind": "button", "id": "file", "title": "File", "frame": [...],
//        "action": "fileButtonClicked:", "keyEquivalent": "\r"},
//       {"kind": "radioGroup", "id": "region", "frame": [...], "action": "...",
//        "cells": [{"outlet": "northAmericanServerButton", "title": "North America"}, ...]},
//       {"kind": "label", "outlet": "serverLabel", "text": "Server"},
//       {"kind": "textField", "outlet": "script"}, {"kind": "textView", "outlet": "output"},
//       {"kind": "customView", "outlet": "webView"},
//       {"kind": "segmentedControl", "id": "...", "segments": [{"width": 55, "label": "",
//        "image": "Briefcase", "toolTip": "...", "enabled": true}], "trackingMode": 2,
//        "segmentStyle": 5}
//     ]
//   }
//
// Every entry may carry "outlet" (the owner's outlet it fills; also its identifier), "id" (its
// identifier when it fills no outlet), "frame" ([x, y, width, height] in points from the top
// left of the window's content), "hidden", "enabled", "tag"; controls "action" and "target"
// ("owner", the default); "bind": {"value": "<key>"} or {"value": {"to": "<key>",
// "emptyIsAbsent": true}} binds the control's value to the owner's binding of that key. Images name
// image resources of the same bundle. Kinds beyond the built-in ones (views above, objects none)
// come from `registerKind`.
namespace platform::ui {

class WindowController;

class Layout {
  public:
    // Makes a layout object of a registered kind from its entry (the entry as a table).
    using Factory = std::function<std::shared_ptr<LayoutObject>(const Value::Table& entry)>;
    // Adds a kind for "objects" or "views" (an array controller, a web view). Any thread;
    // usually at start-up. A later registration of the same kind replaces the earlier one.
    static void registerKind(const std::string& kind, Factory factory);

    // Reads and builds the window of layout `name` from `bundle`, connected to `owner` (which
    // may be null: nothing is connected then). None, with `error` saying why, when the file is
    // missing, too large, not JSON or not a layout.
    static std::shared_ptr<Window> load(const Bundle& bundle, const std::string& name,
                                        WindowController* owner, std::string* error = nullptr);
    // The same from a layout text.
    static std::shared_ptr<Window> build(const std::string& text, const std::string& name,
                                         const Bundle& bundle, WindowController* owner,
                                         std::string* error = nullptr);

    // A layout file is our own resource, but still read within bounds.
    static constexpr std::size_t kMaxLayoutBytes = 1 << 20;
};

}  // namespace platform::ui
