/*
 * Keeps per-segment settings plus a tracking mode, a style and a selected index, and announces
 * each change through the inherited `changed` and `assign`. The per-segment setters share one
 * helper that ignores indexes out of range. The selection setter maps any out-of-range value to
 * -1. `userClick` turns input into a selection followed by the action. `describe` flattens the
 * state into a table.
 */
#include "platform/ui/SegmentedControl.h"

namespace platform::ui {

void SegmentedControl::setSegmentCount(std::size_t count) {
    // An unchanged count changes nothing and sends no notice.
    if (count == segments_.size())
        return;
    segments_.resize(count);
    // Shrinking past the selection clears it. With 3 segments and segment 2 selected, a count of 2
    // sets selected_ to -1. A selection of -1 is never at or above the count, so it stays as it
    // is.
    if (selected_ >= static_cast<std::int64_t>(count))
        selected_ = -1;
    changed("segments");
}

namespace {

// Writes one field of one segment through the member pointer and announces "segments". An index at
// or past the end returns with no notice. Unlike `assign`, it announces even when the new value
// equals the old one.
template <class T, class F>
void setSegment(std::vector<SegmentedControl::Segment>& segments, std::size_t index, T value,
                F member, SegmentedControl& control) {
    if (index >= segments.size())
        return;
    segments[index].*member = std::move(value);
    control.changed("segments");
}

}  // namespace

void SegmentedControl::setWidth(double width, std::size_t segment) {
    setSegment(segments_, segment, width, &Segment::width, *this);
}

void SegmentedControl::setLabel(std::string label, std::size_t segment) {
    setSegment(segments_, segment, std::move(label), &Segment::label, *this);
}

void SegmentedControl::setImage(std::optional<Image> image, std::size_t segment) {
    setSegment(segments_, segment, std::move(image), &Segment::image, *this);
}

void SegmentedControl::setToolTip(std::string toolTip, std::size_t segment) {
    setSegment(segments_, segment, std::move(toolTip), &Segment::toolTip, *this);
}

void SegmentedControl::setEnabled(bool enabled, std::size_t segment) {
    setSegment(segments_, segment, enabled, &Segment::enabled, *this);
}

bool SegmentedControl::isEnabledForSegment(std::size_t segment) const {
    return segment < segments_.size() && segments_[segment].enabled;
}

void SegmentedControl::setTrackingMode(TrackingMode mode) {
    assign(tracking_, mode, "trackingMode");
}

void SegmentedControl::setSegmentStyle(Style style) {
    assign(style_, style, "segmentStyle");
}

void SegmentedControl::setSelectedSegment(std::int64_t segment) {
    // This keeps selected_ within -1 to count-1. For example, with 4 segments, both 4 and -5
    // become -1.
    if (segment < -1 || segment >= static_cast<std::int64_t>(segments_.size()))
        segment = -1;
    assign(selected_, segment, "selectedSegment");
}

void SegmentedControl::userClick(std::size_t segment) {
    if (!isEnabled() || !isEnabledForSegment(segment))
        return;
    // The segment is selected before the action is sent, so a target reading `selectedSegment`
    // from the sender sees the clicked segment.
    setSelectedSegment(static_cast<std::int64_t>(segment));
    sendAction();
    // A momentary click selects its segment for the action only.
    if (tracking_ == TrackingMode::Momentary)
        setSelectedSegment(-1);
}

void SegmentedControl::describe(Value::Table& shown) const {
    Control::describe(shown);
    Value::List segments;
    for (const auto& s : segments_) {
        Value::Table segment;
        segment["width"] = s.width;
        segment["label"] = s.label;
        Value image;
        // A segment without an image shows a default Value for "image". A segment with an image
        // shows only its size.
        if (s.image) {
            Value::Table size;
            size["width"] = s.image->size().width;
            size["height"] = s.image->size().height;
            image = std::move(size);
        }
        segment["image"] = std::move(image);
        segment["toolTip"] = s.toolTip;
        segment["enabled"] = s.enabled;
        segments.push_back(std::move(segment));
    }
    shown["segments"] = std::move(segments);
    // Both enums are shown as their underlying platform numbers.
    shown["trackingMode"] = static_cast<std::int64_t>(tracking_);
    shown["segmentStyle"] = static_cast<std::int64_t>(style_);
    shown["selectedSegment"] = selected_;
}

}  // namespace platform::ui
