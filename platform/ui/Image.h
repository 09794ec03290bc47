#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/View.h"

typedef struct _GdkPixbuf GdkPixbuf;

// An image read from a PNG file (through gdk-pixbuf), with the size it is shown at. Setting
// the size does not touch the pixels: a widget scales them when it draws. A value: copies share
// the pixels. Any thread.
namespace platform::ui {

class Bundle;

class Image {
  public:
    // None when the file is missing or not an image.
    static std::optional<Image> fromFile(const std::filesystem::path& path);
    // The bundle's image resource `name` ("<Resources>/<name>.png"), or none.
    static std::optional<Image> named(const Bundle& bundle, const std::string& name);

    // The shown size in points; at first the pixel size.
    const Size& size() const { return size_; }
    void setSize(const Size& size) { size_ = size; }
    int pixelWidth() const;
    int pixelHeight() const;
    // The pixels, for a back end that draws them; owned by the image.
    GdkPixbuf* pixbuf() const;

    bool operator==(const Image& other) const {
        return pixels_ == other.pixels_ && size_ == other.size_;
    }

  private:
    struct Pixels;
    explicit Image(std::shared_ptr<const Pixels> pixels);
    std::shared_ptr<const Pixels> pixels_;
    Size size_;
};

}  // namespace platform::ui
