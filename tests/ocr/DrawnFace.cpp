/*
 * Draws a made-up plugin window, a grid of labelled knobs with their values and an optional title,
 * and returns it as a WindowImage for text recognition to read. The size is worked out from the
 * number of knobs first, then everything is painted on a cairo surface, with text laid out by
 * pango. Finally the pixels are copied out, so the result does not depend on the surface.
 */
#include "DrawnFace.hpp"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstring>

namespace velmora::testing {

namespace {

constexpr int kColumnWidth = 130;
constexpr int kRowHeight = 140;
constexpr int kTitleHeight = 40;

// Draws `text` centred on `centreX` with its top at `top`.
void centredText(cairo_t* cr, const std::string& text, double centreX, double top, const std::string& font,
                 int points) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* description = pango_font_description_from_string(font.c_str());
    // An absolute size is in device units, so `points` are pixels here and the text does not
    // change with the screen's resolution setting. It also overrides any size in the font string.
    pango_font_description_set_absolute_size(description, points * PANGO_SCALE);
    pango_layout_set_font_description(layout, description);
    pango_layout_set_text(layout, text.c_str(), -1);
    int width = 0;
    int height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    // Pango draws from the layout's top left corner, so half the measured width is taken off to
    // centre it.
    cairo_move_to(cr, centreX - width / 2.0, top);
    pango_cairo_show_layout(cr, layout);
    pango_font_description_free(description);
    g_object_unref(layout);
}

}  // namespace

WindowImage drawFace(const std::vector<FaceKnob>& knobs, const FaceStyle& style) {
    // The count is held to at least 1 because it divides below. Without knobs this gives one
    // column and no rows, so an untitled image is 170 by 20.
    int columns = std::max(1, std::min<int>(style.knobsPerRow, static_cast<int>(knobs.size())));
    // Rounds up: 5 knobs at 3 a row give (5 + 2) / 3 = 2 rows, and an untitled face of 430 by 300.
    int rows = static_cast<int>((knobs.size() + columns - 1) / columns);
    int top = style.title.empty() ? 0 : kTitleHeight;
    int width = columns * kColumnWidth + 40;
    int height = top + rows * kRowHeight + 20;

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    double panel = style.dark ? 0.15 : 0.88;
    double ink = style.dark ? 0.92 : 0.1;
    cairo_set_source_rgb(cr, panel, panel + 0.01, panel + 0.03);
    cairo_paint(cr);

    if (!style.title.empty()) {
        cairo_set_source_rgb(cr, ink, ink, ink);
        centredText(cr, style.title, width / 2.0, 10, style.font + " Bold", style.labelPoints + 3);
    }
    for (std::size_t i = 0; i < knobs.size(); ++i) {
        // Centres lie in the middle of their columns: 85, 215, 345 and so on.
        double centreX = 20 + kColumnWidth * (static_cast<int>(i) % columns + 0.5);
        double rowTop = top + 16 + kRowHeight * (static_cast<int>(i) / columns);
        cairo_set_source_rgb(cr, ink, ink, ink);
        centredText(cr, knobs[i].label, centreX, rowTop, style.font, style.labelPoints);
        // The knob: a filled disc with a pointer, the shape a recogniser must not take for text.
        double knobY = rowTop + 55;
        cairo_set_source_rgb(cr, 0.4, 0.42, 0.46);
        cairo_arc(cr, centreX, knobY, 26, 0, 2 * M_PI);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.95, 0.6, 0.2);
        cairo_set_line_width(cr, 3);
        cairo_move_to(cr, centreX, knobY);
        // The tip is about 25.5 from the centre, just inside the disc's radius of 26.
        cairo_line_to(cr, centreX + 17, knobY - 19);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, ink, ink, ink);
        centredText(cr, knobs[i].value, centreX, rowTop + 92, style.font, style.valuePoints);
    }
    // Cairo requires a flush before the pixels are read directly, so that pending drawing is in
    // them.
    cairo_surface_flush(surface);

    WindowImage image{width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height)};
    const unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    // Copied row by row because cairo may pad its rows, while the image holds them with no gaps.
    // The opaque background leaves every pixel with full alpha.
    for (int y = 0; y < height; ++y)
        std::memcpy(&image.pixels[static_cast<std::size_t>(y) * width],
                    data + static_cast<std::ptrdiff_t>(y) * stride,
                    static_cast<std::size_t>(width) * sizeof(std::uint32_t));
    // Freed only after the copy, since `data` points into the surface.
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return image;
}

}  // namespace velmora::testing
