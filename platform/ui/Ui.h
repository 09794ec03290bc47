#pragma once

// The desktop interface, toolkit-free: window controllers loaded from layouts (Layout.h),
// windows and application-modal runs (Window.h, Application.h), controls (Controls.h,
// TableView.h, SegmentedControl.h), images from a bundle (Image.h, Bundle.h), alerts (Alert.h),
// the back-end seam (Backend.h) and the test driver (Driver.h). Main thread, except where a
// header says otherwise.
//
// How a control crosses the object runtime
// ----------------------------------------
// Models are C++ objects held by std::shared_ptr. Where the runtime must see one (a toolbar
// item's `view`, the sender of an action, an argument of a runtime message) it sees the
// model's face: `view.object()`, a runtime object of the control's platform class
// ("NSSegmentedControl", "NSButton", "NSTextField", "NSSearchField", "NSTextView",
// "NSTableView", "NSMatrix", "NSButtonCell", "NSView", "NSControl") that owns the model. The
// model refers to its face weakly, so whoever holds the face keeps the model and gets the same
// face back each time. Back from the runtime, `modelOf<T>(value)` answers the model behind a
// face (null for nil, another object or another kind). The faces answer the platform's own
// messages for what the plug-in sends through the runtime (`setEnabled:forSegment:`,
// `selectedSegment`, `state`, `stringValue`, `setTarget:`, ...), each by calling the model, so
// a runtime message and a C++ call change the same state and raise the same change notice.
// Every control goes this way; there is no second road.
#include <memory>

#include "platform/base/Value.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Application.h"
#include "platform/ui/Backend.h"
#include "platform/ui/Bundle.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Image.h"
#include "platform/ui/Layout.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/TableView.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowController.h"

namespace platform::ui {

// The model behind a face, or null.
std::shared_ptr<View> viewOf(const Value& face);
template <class T>
std::shared_ptr<T> modelOf(const Value& face) {
    return std::dynamic_pointer_cast<T>(viewOf(face));
}

// An image's face ("NSImage": `size`, `setSize:`), and the image behind one.
Value imageObject(const Image& image);
std::optional<Image> imageOf(const Value& face);

}  // namespace platform::ui
