#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

typedef struct _GtkWidget GtkWidget;

// Pictures of real windows, taken from the window itself (its pixels on the display, not the
// screen around it), or for a widget inside one, drawn from the widget. Main thread.
namespace platform::ui::gtk {

// What a saved picture shows, measured on the file as read back.
struct PictureCheck {
    int width = 0;
    int height = 0;
    std::size_t distinctColours = 0;
    // Share of pixels whose colour differs from the most common one (the background).
    double drawnShare = 0;

    // Not blank: more than a background with a stray pixel.
    bool showsSomething() const { return distinctColours >= 3 && drawnShare >= 0.005; }
};

// Takes a picture of `widget` (shown and drawn) at its allocated size, saves it as PNG at `file`
// (folders made as needed) and answers what the file shows; none when nothing could be taken or
// written. A gdk-pixbuf error is not kept: none says enough.
std::optional<PictureCheck> saveScreenshot(GtkWidget* widget, const std::filesystem::path& file);

// Reads a PNG through gdk-pixbuf and measures it; none when it does not read.
std::optional<PictureCheck> checkPicture(const std::filesystem::path& file);
// The same for the area of `width` x `height` pixels at (x, y) of the picture; none when the
// area is empty or not inside the picture.
std::optional<PictureCheck> checkPictureArea(const std::filesystem::path& file, int x, int y,
                                             int width, int height);

}  // namespace platform::ui::gtk
