/*
 * Wraps a gdk-pixbuf in a shared holder that owns one reference, so copies of an Image share the
 * pixels and the reference is dropped with the last copy; the shown size starts as the pixel size
 * and is kept separately by each copy.
 */
#include "platform/ui/Image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/ui/Bundle.h"

namespace platform::ui {

// The pixels, owned: one reference to the pixbuf, dropped with the last copy of the image.
struct Image::Pixels {
    explicit Pixels(GdkPixbuf* p) : pixbuf(p) {}
    // Drops the one reference gdk_pixbuf_new_from_file handed over.
    ~Pixels() { g_object_unref(pixbuf); }
    Pixels(const Pixels&) = delete;
    Pixels& operator=(const Pixels&) = delete;
    GdkPixbuf* const pixbuf;
};

Image::Image(std::shared_ptr<const Pixels> pixels) : pixels_(std::move(pixels)) {
    size_ = {static_cast<double>(pixelWidth()), static_cast<double>(pixelHeight())};
}

std::optional<Image> Image::fromFile(const std::filesystem::path& path) {
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
    // The GError is freed whenever it is set; only a null pixbuf decides failure.
    if (error)
        g_error_free(error);
    if (!pixbuf)
        return std::nullopt;
    return Image(std::make_shared<const Pixels>(pixbuf));
}

std::optional<Image> Image::named(const Bundle& bundle, const std::string& name) {
    auto path = bundle.pathForResource(name, "png");
    if (!path)
        return std::nullopt;
    return fromFile(*path);
}

int Image::pixelWidth() const {
    return gdk_pixbuf_get_width(pixels_->pixbuf);
}

int Image::pixelHeight() const {
    return gdk_pixbuf_get_height(pixels_->pixbuf);
}

GdkPixbuf* Image::pixbuf() const {
    return pixels_->pixbuf;
}

}  // namespace platform::ui
