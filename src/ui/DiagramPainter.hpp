#pragma once

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <string>

#include "ui/DiagramShapes.hpp"

class QPainter;

namespace velmora {

// The few drawing steps every diagram item shares: colours, paths and anchored labels from the
// plain diagram geometry, onto a QPainter.
struct DiagramPainter {
    static QColor color(const DiagramColor& c);
    static QColor white(double opacity);
    static QColor rgb(double red, double green, double blue, double opacity);
    // An open path through the points; a closed one along the baseline when `close` is set.
    static QPainterPath path(const DiagramPath& points, bool close);
    static QRectF rect(const DiagramRect& r);
    // A font of the application's family (or the fixed-pitch one) at a point size and weight.
    static QFont font(double pointSize, QFont::Weight weight, bool monospaced = false);
    // Draws a label with the point of its box given by its anchor on the label's point.
    static void label(QPainter& painter, const DiagramLabel& label, const QFont& font, const QColor& color);
};

}  // namespace velmora
