#include <cstring>
#include <memory>

#include <cairo.h>
#include <pango/pangocairo.h>

#include "sim/logic/SimLogic.hpp"
#include "sim/logic/plugins/SimPluginWindows.hpp"

namespace velmora::sim {

namespace {

constexpr double kTitleBar = 22;
constexpr double kHeader = 30;
constexpr double kRow = 24;

void colour(cairo_t* cr, double r, double g, double b) {
    cairo_set_source_rgb(cr, r, g, b);
}

void box(cairo_t* cr, double x, double y, double w, double h) {
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
}

// Text with its top-left corner at (x, y), in the font Logic's windows use at that size.
void label(cairo_t* cr, const std::string& text, double x, double y, int size, bool bold = false) {
    std::unique_ptr<PangoLayout, decltype(&g_object_unref)> layout(pango_cairo_create_layout(cr),
                                                                   g_object_unref);
    std::unique_ptr<PangoFontDescription, decltype(&pango_font_description_free)> font(
        pango_font_description_from_string(
            ("Sans " + std::string(bold ? "Bold " : "") + std::to_string(size)).c_str()),
        pango_font_description_free);
    pango_layout_set_font_description(layout.get(), font.get());
    pango_layout_set_text(layout.get(), text.c_str(), -1);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout.get());
}

}  // namespace

std::optional<WindowImage> SimPluginWindows::draw(int id, Rect frame) const {
    const Window* w = nullptr;
    for (const auto& candidate : windows_)
        if (candidate.id == id) w = &candidate;
    if (!w) return std::nullopt;
    const int width = static_cast<int>(frame.size.width), height = static_cast<int>(frame.size.height);
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192) return std::nullopt;

    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height), cairo_surface_destroy);
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> context(cairo_create(surface.get()), cairo_destroy);
    cairo_t* cr = context.get();
    const double wd = width;

    // Title bar with the track's name, then the header strip.
    colour(cr, 0.82, 0.82, 0.82);
    box(cr, 0, 0, wd, kTitleBar);
    colour(cr, 0.93, 0.33, 0.31);
    cairo_arc(cr, 15, 11, 6, 0, 6.2832);
    cairo_fill(cr);
    const SimTrack* track = logic_.project().track(w->trackId);
    colour(cr, 0.1, 0.1, 0.1);
    label(cr, track ? track->name : std::string(), wd / 2 - 40, 3, 10);

    colour(cr, 0.24, 0.24, 0.26);
    box(cr, 0, kTitleBar, wd, kHeader);
    const bool isBypassed = bypassed_.count({w->trackId, w->slot}) > 0;
    colour(cr, 0.95, 0.95, 0.95);
    label(cr, w->plugin, 10, kTitleBar + 7, 10, true);
    if (isBypassed)
        colour(cr, 0.45, 0.45, 0.45);
    else
        colour(cr, 0.2, 0.75, 0.35);
    box(cr, 178, kTitleBar + 8, 14, 14);  // the bypass button lights while the plug-in is on
    colour(cr, 0.95, 0.95, 0.95);
    label(cr, w->view, wd - 110, kTitleBar + 7, 10);
    if (takesSideChain(w->plugin))
        label(cr, "Side Chain: " + sideChain(w->trackId, w->slot), 222, kTitleBar + 7, 9);

    const double top = kTitleBar + kHeader;
    if (w->view == "Controls") {
        // Logic's generic view: one row per parameter, name on the left, a slider with its value.
        colour(cr, 0.16, 0.16, 0.17);
        box(cr, 0, top, wd, height - top);
        double y = top;
        for (const auto& parameter : parameters(w->plugin)) {
            colour(cr, 0.9, 0.9, 0.9);
            label(cr, parameter.name, 10, y + 4, 10);
            colour(cr, 0.35, 0.35, 0.38);
            box(cr, 200, y + 9, wd - 300, 6);
            colour(cr, 0.45, 0.7, 0.95);
            box(cr, 200, y + 9, (wd - 300) / 2, 6);
            colour(cr, 0.9, 0.9, 0.9);
            label(cr, parameter.value, wd - 92, y + 4, 10);
            y += kRow;
        }
    } else {
        // The plug-in's own face: a panel with its name large, in the plug-in's colour.
        colour(cr, 0.18, 0.3, 0.42);
        box(cr, 0, top, wd, height - top);
        colour(cr, 0.97, 0.97, 0.97);
        label(cr, w->plugin, 24, top + 20, 22, true);
    }

    cairo_surface_flush(surface.get());
    WindowImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<std::size_t>(width) * height);
    const int stride = cairo_image_surface_get_stride(surface.get());
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    for (int row = 0; row < height; ++row)
        std::memcpy(&image.pixels[static_cast<std::size_t>(row) * width],
                    data + static_cast<std::ptrdiff_t>(row) * stride, static_cast<std::size_t>(width) * 4);
    return image;
}

}  // namespace velmora::sim
