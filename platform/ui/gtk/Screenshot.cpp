/*
 * Takes PNG pictures of GTK widgets and measures what a saved picture shows. saveScreenshot copies
 * a toplevel window's pixels from the display into a GdkPixbuf, or renders any other widget into a
 * cairo image surface. It then writes the file and reads it back through checkPicture, so the
 * answer describes the file on disk rather than memory. checkPicture and checkPictureArea both
 * load through readPicture and hand a rectangle to measure, which counts distinct colours and the
 * share of pixels that differ from the dominant one.
 */
#include "platform/ui/gtk/Screenshot.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <system_error>
#include <unordered_map>

#include "platform/ui/gtk/GObjectPtr.h"

namespace platform::ui::gtk {

namespace {

// These deleters let unique_ptr release the cairo and GLib objects on every return path, early
// failures included.
struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct ErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};

}  // namespace

std::optional<PictureCheck> saveScreenshot(GtkWidget* widget, const std::filesystem::path& file) {
    // An unrealized or unmapped widget has no window or allocation to take pixels from, so it
    // yields none.
    if (!widget || !gtk_widget_get_realized(widget) || !gtk_widget_get_mapped(widget))
        return std::nullopt;
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    // A width or height of 1 or less yields none, so a 1 x 1 or empty allocation never reaches the
    // file.
    if (width <= 1 || height <= 1)
        return std::nullopt;
    std::error_code ec;
    // A failure to make the folders is not reported here; it shows up as the save below failing.
    std::filesystem::create_directories(file.parent_path(), ec);
    if (gtk_widget_is_toplevel(widget)) {
        // A window's own pixels as the display holds them: what GTK drew into it, child
        // windows (a table's header) included. It is raised first, so nothing covers it.
        GdkWindow* window = gtk_widget_get_window(widget);
        gdk_window_raise(window);
        // Syncing waits until the display has handled the raise before the pixels are read.
        gdk_display_sync(gdk_window_get_display(window));
        auto pixbuf =
            GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_get_from_window(window, 0, 0, width, height));
        if (!pixbuf || !gdk_pixbuf_save(pixbuf.get(), file.c_str(), "png", nullptr, nullptr))
            return std::nullopt;
        return checkPicture(file);
    }
    // A widget inside a window: drawn into an image of its size.
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return std::nullopt;
    {
        std::unique_ptr<cairo_t, CairoDeleter> cr(cairo_create(surface.get()));
        // The context is scoped so it is destroyed before the surface is flushed and written.
        gtk_widget_draw(widget, cr.get());
    }
    cairo_surface_flush(surface.get());
    if (cairo_surface_write_to_png(surface.get(), file.c_str()) != CAIRO_STATUS_SUCCESS)
        return std::nullopt;
    return checkPicture(file);
}

namespace {

// Any load error is freed and dropped; the caller sees only a null pixbuf.
GObjectPtr<GdkPixbuf> readPicture(const std::filesystem::path& file) {
    GError* raw = nullptr;
    auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_file(file.c_str(), &raw));
    std::unique_ptr<GError, ErrorDeleter> error(raw);
    return pixbuf;
}

PictureCheck measure(GdkPixbuf* pixbuf, int x0, int y0, int width, int height) {
    PictureCheck check;
    check.width = width;
    check.height = height;
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    // Reading starts at the area's top-left pixel, and each row lies one rowstride further on,
    // which may be more than width times channels.
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf) +
                           static_cast<std::ptrdiff_t>(y0) * stride +
                           static_cast<std::ptrdiff_t>(x0) * channels;
    std::unordered_map<std::uint32_t, std::size_t> counts;
    for (int y = 0; y < check.height; ++y) {
        const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < check.width; ++x) {
            const guchar* p = row + x * channels;
            // RGB packs into the low 24 bits and alpha, when present, into the top 8, so the same
            // colour at a different opacity counts as a distinct colour.
            std::uint32_t colour = p[0] << 16 | p[1] << 8 | p[2];
            if (channels == 4)
                colour |= static_cast<std::uint32_t>(p[3]) << 24;
            ++counts[colour];
        }
    }
    const std::size_t total = static_cast<std::size_t>(check.width) * check.height;
    std::size_t mostCommon = 0;
    for (const auto& [colour, n] : counts)
        mostCommon = std::max(mostCommon, n);
    check.distinctColours = counts.size();
    // For example, a 100 x 50 area whose most common colour covers 4900 of its 5000 pixels gives
    // drawnShare 0.02. An area of zero pixels gives 0.
    check.drawnShare = total ? static_cast<double>(total - mostCommon) / total : 0;
    return check;
}

}  // namespace

std::optional<PictureCheck> checkPicture(const std::filesystem::path& file) {
    auto pixbuf = readPicture(file);
    if (!pixbuf)
        return std::nullopt;
    return measure(pixbuf.get(), 0, 0, gdk_pixbuf_get_width(pixbuf.get()),
                   gdk_pixbuf_get_height(pixbuf.get()));
}

std::optional<PictureCheck> checkPictureArea(const std::filesystem::path& file, int x, int y,
                                             int width, int height) {
    auto pixbuf = readPicture(file);
    // The area must be non-empty and lie wholly inside the picture. On a 30-pixel-wide picture, x
    // = 10 with width 20 ends at 30 and passes; width 21 does not.
    if (!pixbuf || x < 0 || y < 0 || width <= 0 || height <= 0 ||
        x + width > gdk_pixbuf_get_width(pixbuf.get()) ||
        y + height > gdk_pixbuf_get_height(pixbuf.get()))
        return std::nullopt;
    return measure(pixbuf.get(), x, y, width, height);
}

}  // namespace platform::ui::gtk
