/*
 * Renders a plug-in window into a pixel image with Cairo and Pango, without any on-screen surface.
 * draw() finds the window by its number, paints the title bar and header onto an in-memory
 * surface, hands the body to drawControls() or drawEditor() by the window's view, and copies the
 * finished rows out. Both body painters work in the image's own coordinates, with (0, 0) at its
 * top-left corner, and read their values from the shared parameter store. The small drawing
 * helpers depend on the Cairo context's current colour, so a shape or text takes whichever colour
 * was set last before it.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include <cairo.h>
#include <pango/pangocairo.h>

#include "sim/logic/SimLogic.hpp"
#include "sim/logic/plugins/SimPluginFace.hpp"
#include "sim/logic/plugins/SimPluginWindows.hpp"

namespace velmora::sim {

namespace {

// Title bar and header are stacked from the top: the first covers y 0 to 22, the second 22 to 52.
constexpr double kTitleBar = 22;
constexpr double kHeader = 30;
// Gives both the table's full height and the place of each row, so scrolling and row positions
// stay in step.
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
    // The string gives the size in points, as in "Sans Bold 10", so the height in pixels depends
    // on the font map's resolution; centred() sets an absolute size instead.
    std::unique_ptr<PangoFontDescription, decltype(&pango_font_description_free)> font(
        pango_font_description_from_string(
            ("Sans " + std::string(bold ? "Bold " : "") + std::to_string(size)).c_str()),
        pango_font_description_free);
    pango_layout_set_font_description(layout.get(), font.get());
    pango_layout_set_text(layout.get(), text.c_str(), -1);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout.get());
}

// Text centred on x with its top at y.
void centred(cairo_t* cr, const std::string& text, double x, double y, int size, bool bold = false) {
    std::unique_ptr<PangoLayout, decltype(&g_object_unref)> layout(pango_cairo_create_layout(cr),
                                                                   g_object_unref);
    // The face's size is in pixels of the image (points of the window), whatever the screen's resolution.
    std::unique_ptr<PangoFontDescription, decltype(&pango_font_description_free)> font(
        pango_font_description_from_string(bold ? "DejaVu Sans Bold" : "DejaVu Sans"),
        pango_font_description_free);
    // Pango counts in fractions of a unit, PANGO_SCALE (1024) to one, so 14 pixels is passed as
    // 14336.
    pango_font_description_set_absolute_size(font.get(), size * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), font.get());
    pango_layout_set_text(layout.get(), text.c_str(), -1);
    int pw = 0, ph = 0;
    // Font and text must be set before this, since the measured width decides where the text
    // starts: a text 61 wide centred on 100 starts at 69.5.
    pango_layout_get_pixel_size(layout.get(), &pw, &ph);
    cairo_move_to(cr, x - pw / 2.0, y);
    pango_cairo_show_layout(cr, layout.get());
}

// The lamp colours of the plug-in faces: a switch or choice that is on, and one that is off.
constexpr double kLit[3] = {40 / 255.0, 200 / 255.0, 90 / 255.0};
constexpr double kDark[3] = {70 / 255.0, 70 / 255.0, 70 / 255.0};

}  // namespace

// Walks the parameters in index order and paints each into the cell that SimPluginFace assigns to
// that index, first the name, then the control, then the value text. The value is fetched once per
// cell, so knob and text agree.
void SimPluginWindows::drawEditor(void* cairo, const Window& w, double width, double height) const {
    auto* cr = static_cast<cairo_t*>(cairo);
    // The plug-in's own face: a light panel, each control in its cell with its name above it and
    // its value below, in large dark text.
    colour(cr, 0.93, 0.93, 0.91);
    box(cr, 0, SimPluginFace::kBodyTop, width, height - SimPluginFace::kBodyTop);
    const SimPluginType& type = parameters_.type(w.plugin);
    for (std::size_t i = 0; i < type.parameters.size(); ++i) {
        const SimParameterSpec& param = type.parameters[i];
        const Rect c = SimPluginFace::cell(i);
        // The first cell that does not fit ends the face: no later parameter is drawn either.
        if (c.maxY() > height || c.maxX() > width) break;
        // The face's values follow a move as late as its readouts do.
        const int raw = parameters_.shownRaw(w.trackId, w.slot, w.plugin, i, logic_.clock().now());
        const double mid = c.minX() + c.size.width / 2;
        colour(cr, 0.08, 0.08, 0.08);
        centred(cr, param.name, mid, c.minY() + 2, 14, true);
        if (param.editorStyle == SimEditorStyle::valueless && param.kind == SimControlKind::popup) {
            // The lit lamp is the one at raw - rawMin: with rawMin 1 and raw 3, the lamp at index
            // 2 lights. A raw value outside the choices lights none.
            for (std::size_t k = 0; k < param.choices.size(); ++k) {
                const Rect l = SimPluginFace::choiceLamp(i, k);
                const double* rgb = static_cast<int>(k) == raw - param.rawMin ? kLit : kDark;
                colour(cr, rgb[0], rgb[1], rgb[2]);
                box(cr, l.minX(), l.minY(), l.size.width, l.size.height);
                colour(cr, 0.08, 0.08, 0.08);
                label(cr, param.choices[k], l.maxX() + 6, l.minY() - 3, 9);
            }
            // The lit lamp already tells the choice, so no value text follows.
            continue;
        }
        if (param.kind == SimControlKind::checkbox) {
            const Rect l = SimPluginFace::lamp(i);
            const double* rgb = raw == 1 ? kLit : kDark;
            colour(cr, rgb[0], rgb[1], rgb[2]);
            box(cr, l.minX(), l.minY(), l.size.width, l.size.height);
        } else if (param.kind == SimControlKind::slider) {
            const Point k = SimPluginFace::knobCentre(i);
            colour(cr, 0.25, 0.25, 0.27);
            cairo_arc(cr, k.x, k.y, 22, 0, 6.2832);
            cairo_fill(cr);
            // At least 1, so that a parameter whose rawMin equals its rawMax does not divide by
            // zero.
            const int span = std::max(1, param.rawMax - param.rawMin);
            // Radians grow clockwise here because y points down. 2.356 is 135 degrees, lower left,
            // and the sweep is 270 degrees: in a range of 0 to 100, raw 50 gives 4.712, straight
            // up, and raw 100 gives 7.068, lower right.
            const double angle = 2.356 + 4.712 * (raw - param.rawMin) / span;  // 7 to 5 o'clock
            colour(cr, 0.98, 0.6, 0.1);
            cairo_set_line_width(cr, 3);
            cairo_move_to(cr, k.x, k.y);
            cairo_line_to(cr, k.x + 18 * std::cos(angle), k.y + 18 * std::sin(angle));
            cairo_stroke(cr);
        } else {
            colour(cr, 0.8, 0.8, 0.78);
            box(cr, c.minX() + 10, c.minY() + 36, c.size.width - 20, 28);
        }
        colour(cr, 0.08, 0.08, 0.08);
        centred(cr, SimPluginParameters::displayText(param, raw), mid, c.minY() + 84, 13);
    }
}

// Places the rows by the window's scroll fraction and paints those inside the body. Values come
// from raw(), which is given no time, whereas the editor's face asks shownRaw() for the value at
// the clock's present moment.
void SimPluginWindows::drawControls(void* cairo, const Window& w, double width, double height) const {
    auto* cr = static_cast<cairo_t*>(cairo);
    // Logic's generic view: one row per parameter, the name on the left, the control and its value.
    const double top = SimPluginFace::kBodyTop;
    colour(cr, 0.16, 0.16, 0.17);
    box(cr, 0, top, width, height - top);
    const SimPluginType& type = parameters_.type(w.plugin);
    const double tableHeight = kRow * static_cast<double>(type.parameters.size());
    // Only the part of the table that does not fit can scroll. With 20 rows (480) in a body 360
    // high the overflow is 120, so scroll 0.5 moves the first row up by 60; a table that fits
    // stays put.
    const double overflow = std::max(0.0, tableHeight - (height - top));
    const double first = top - std::clamp(w.scroll, 0.0, 1.0) * overflow;
    for (std::size_t i = 0; i < type.parameters.size(); ++i) {
        const double y = first + kRow * static_cast<double>(i);
        // Rows are drawn whole or not at all, so none spills over the header. In the example
        // above, row 2 would start 12 above the body and is skipped, while row 3 starts 12 below
        // its top. The spare pixel at each end forgives rounding.
        if (y < top - 1 || y + kRow > height + 1) continue;
        const SimParameterSpec& param = type.parameters[i];
        const int raw = parameters_.raw(w.trackId, w.slot, w.plugin, i);
        colour(cr, 0.9, 0.9, 0.9);
        label(cr, param.name, 10, y + 4, 10);
        // Keeps 200 on the left for the name and 130 on the right for the readout: a window 640
        // wide gets a track from 200 to 510, with its text at 518.
        const double cw = width - 330;
        if (param.kind == SimControlKind::checkbox) {
            colour(cr, raw == 1 ? 0.45 : 0.35, raw == 1 ? 0.7 : 0.35, raw == 1 ? 0.95 : 0.38);
            box(cr, 200, y + 5, 14, 14);
            continue;
        }
        if (param.kind == SimControlKind::popup) {
            colour(cr, 0.9, 0.9, 0.9);
            label(cr, SimPluginParameters::displayText(param, raw), 204, y + 4, 10);
            continue;
        }
        const int span = std::max(1, param.rawMax - param.rawMin);
        colour(cr, 0.35, 0.35, 0.38);
        box(cr, 200, y + 9, cw, 6);
        colour(cr, 0.45, 0.7, 0.95);
        // cw is a double, so the product is already fractional when it is divided and the integer
        // span cuts nothing off.
        box(cr, 200, y + 9, cw * (raw - param.rawMin) / span, 6);
        colour(cr, 0.9, 0.9, 0.9);
        const bool positions = type.controlsShowPositions && param.kind == SimControlKind::slider;
        label(cr,
              positions ? SimPluginParameters::positionText(param, raw)
                        : SimPluginParameters::displayText(param, raw),
              208 + cw, y + 4, 10);
    }
}

std::optional<WindowImage> SimPluginWindows::draw(int id, Rect frame) const {
    const Window* w = nullptr;
    for (const auto& candidate : windows_)
        if (candidate.id == id) w = &candidate;
    if (!w) return std::nullopt;
    const int width = static_cast<int>(frame.size.width), height = static_cast<int>(frame.size.height);
    // The sizes were cut to whole pixels above, so a width of 0.9 counts as 0 and is refused here,
    // before any surface is created.
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192) return std::nullopt;

    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height), cairo_surface_destroy);
    // Declared after the surface, so the context is destroyed first.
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
    // The start is a fixed 40 left of the middle, not measured, so a longer name extends to the
    // right. When the project has no such track, the title is blank.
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

    // Any view other than "Controls" is painted as the editor.
    if (w->view == "Controls")
        drawControls(cr, *w, wd, height);
    else
        drawEditor(cr, *w, wd, height);

    // Cairo may hold drawing back, so the surface must be flushed before its bytes are read
    // directly.
    cairo_surface_flush(surface.get());
    WindowImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<std::size_t>(width) * height);
    const int stride = cairo_image_surface_get_stride(surface.get());
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    // Copied row by row because Cairo's stride may be longer than width * 4 bytes, while
    // image.pixels packs its rows without gaps. The pixels keep Cairo's ARGB32 form: native byte
    // order, colours premultiplied by alpha.
    for (int row = 0; row < height; ++row)
        std::memcpy(&image.pixels[static_cast<std::size_t>(row) * width],
                    data + static_cast<std::ptrdiff_t>(row) * stride, static_cast<std::size_t>(width) * 4);
    return image;
}

}  // namespace velmora::sim
