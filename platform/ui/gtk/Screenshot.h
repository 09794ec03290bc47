#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

typedef struct _GtkWidget GtkWidget;

// Pictures of real windows, taken from the widget itself (not from the screen), so that what a
// test saves is what the window draws. Main thread.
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

// Draws `widget` (shown and allocated) into an image of its allocated size, saves it as PNG at
// `file` (folders made as needed) and answers what the file shows; none when nothing could be
// drawn or written.
std::optional<PictureCheck> saveScreenshot(GtkWidget* widget, const std::filesystem::path& file);

// Reads a PNG through gdk-pixbuf and measures it; none when it does not read.
std::optional<PictureCheck> checkPicture(const std::filesystem::path& file);

}  // namespace platform::ui::gtk
