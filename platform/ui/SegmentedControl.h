#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Image.h"
#include "platform/ui/View.h"

// A segmented control, as the viewer toolbar's item shows it: segments with a width, a label, an
// image, a tool tip and an enabled state each; a tracking mode and a style in the platform's
// numbers; a target and an action; the selected segment (-1: none). Main thread.
namespace platform::ui {

class SegmentedControl : public Control {
  public:
    enum class TrackingMode : std::int64_t { SelectOne = 0, SelectAny = 1, Momentary = 2 };
    enum class Style : std::int64_t {
        Automatic = 0,
        Rounded = 1,
        TexturedRounded = 2,
        RoundRect = 3,
        TexturedSquare = 4,
        Capsule = 5,
        SmallSquare = 6,
        Separated = 8
    };

    struct Segment {
        double width = 0;  // points; 0: sized to fit
        std::string label;
        std::optional<Image> image;
        std::string toolTip;
        bool enabled = true;
    };

    SegmentedControl() : Control("segmentedControl") {}

    std::size_t segmentCount() const { return segments_.size(); }
    // New segments are empty and enabled; dropping segments drops their settings.
    void setSegmentCount(std::size_t count);
    const Segment& segment(std::size_t index) const { return segments_.at(index); }

    // Each setter ignores an index out of range and announces "segments".
    void setWidth(double width, std::size_t segment);
    void setLabel(std::string label, std::size_t segment);
    void setImage(std::optional<Image> image, std::size_t segment);
    void setToolTip(std::string toolTip, std::size_t segment);
    void setEnabled(bool enabled, std::size_t segment);
    using Control::setEnabled;
    bool isEnabledForSegment(std::size_t segment) const;

    TrackingMode trackingMode() const { return tracking_; }
    void setTrackingMode(TrackingMode mode);
    Style segmentStyle() const { return style_; }
    void setSegmentStyle(Style style);

    std::int64_t selectedSegment() const { return selected_; }
    void setSelectedSegment(std::int64_t segment);

    // Input: a click on `segment`. Nothing when the control or the segment is disabled or the
    // index is out of range; otherwise the segment is selected, the action sent, and in
    // momentary tracking the selection is cleared again afterwards.
    void userClick(std::size_t segment);

    // "segments": a list of tables (width, label, image: {width, height} or nil, toolTip,
    // enabled); "trackingMode", "segmentStyle", "selectedSegment" as numbers.
    void describe(Value::Table& shown) const override;

  protected:
    const char* faceClassName() const override { return "NSSegmentedControl"; }

  private:
    std::vector<Segment> segments_;
    TrackingMode tracking_ = TrackingMode::SelectOne;
    Style style_ = Style::Automatic;
    std::int64_t selected_ = -1;
};

}  // namespace platform::ui
