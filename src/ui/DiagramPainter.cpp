/*
 * Turns plain diagram geometry and colours into their Qt counterparts and draws text labels at
 * anchored positions. It keeps no state of its own, so the conversions can be called in any order;
 * only the label step touches a painter.
 */
#include "ui/DiagramPainter.hpp"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "ui/SystemFont.hpp"

namespace velmora {

QColor DiagramPainter::color(const DiagramColor& c) {
    return rgb(c.red, c.green, c.blue, c.opacity);
}

QColor DiagramPainter::white(double opacity) {
    return rgb(1, 1, 1, opacity);
}

QColor DiagramPainter::rgb(double red, double green, double blue, double opacity) {
    return QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue),
                            static_cast<float>(opacity));
}

QPainterPath DiagramPainter::path(const DiagramPath& points, bool close) {
    QPainterPath p;
    // front() needs at least one point, so an empty list gives an empty path.
    if (points.empty()) return p;
    p.moveTo(points.front().x, points.front().y);
    for (std::size_t i = 1; i < points.size(); ++i) p.lineTo(points[i].x, points[i].y);
    if (close) p.closeSubpath();
    return p;
}

QRectF DiagramPainter::rect(const DiagramRect& r) {
    return {r.x, r.y, r.width, r.height};
}

QFont DiagramPainter::font(double pointSize, QFont::Weight weight, bool monospaced) {
    QFont f = SystemFont::sized(pointSize, weight);
    // Only the family is replaced; the size and weight set above stay.
    if (monospaced) f.setFamilies({QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
    return f;
}

void DiagramPainter::label(QPainter& painter, const DiagramLabel& label, const QFont& font,
                           const QColor& color) {
    const QString text = QString::fromStdString(label.text);
    const QFontMetricsF metrics(font);
    const double width = metrics.horizontalAdvance(text);
    const double height = metrics.height();
    // Starts with the left edge on the point and the height centred on it; the anchors shift from
    // there. For the point (100, 50) and a text 40 by 12, trailingCentre gives (60, 44),
    // bottomCentre (80, 38) and centre (80, 44).
    double left = label.at.x;
    double top = label.at.y - height / 2;
    switch (label.anchor) {
        case LabelAnchor::leadingCentre:
            break;
        case LabelAnchor::trailingCentre:
            left -= width;
            break;
        case LabelAnchor::bottomCentre:
            left -= width / 2;
            top = label.at.y - height;
            break;
        case LabelAnchor::centre:
            left -= width / 2;
            break;
    }
    painter.setFont(font);
    painter.setPen(color);
    // The spare unit of width leaves room for rounding; with left alignment it does not move the
    // text.
    painter.drawText(QRectF(left, top, width + 1, height), Qt::AlignLeft | Qt::AlignVCenter, text);
}

}  // namespace velmora
