/*
 * Paints the spectrum curve from a track name and a list of bands set by the view. Each setter
 * stores its value, signals the change and schedules a repaint. Painting then lays out the whole
 * geometry again from the stored values and the current size, so nothing derived has to be kept in
 * step. Layers go down from back to front, ending with the markers and their labels.
 */
#include "ui/SpectrumCurveItem.hpp"

#include <QPainter>
#include <QPen>
#include <vector>

#include "platform/Log.hpp"
#include "ui/DiagramPainter.hpp"
#include "ui/SpectrumCurveGeometry.hpp"

namespace velmora {

SpectrumCurveItem::SpectrumCurveItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void SpectrumCurveItem::setTrackName(const QString& name) {
    runContained("SpectrumCurve", "a change from the view failed", [&] {
        if (name == trackName_) return;
        trackName_ = name;
        emit changed();
        update();
    });
}

// Unlike the name, the list is not compared with the old one, so setting equal bands also signals
// and repaints.
void SpectrumCurveItem::setBands(const QVariantList& bands) {
    runContained("SpectrumCurve", "a change from the view failed", [&] {
        bands_ = bands;
        emit changed();
        update();
    });
}

void SpectrumCurveItem::paint(QPainter* painter) {
    const double w = width();
    const double h = height();
    if (w <= 0 || h <= 0) return;
    std::vector<double> bands;
    for (const auto& b : bands_) bands.push_back(b.toDouble());
    const auto g = SpectrumCurveGeometry::layout(trackName_.toStdString(), bands, w, h);

    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, w, h), 8, 8);
    // The clip comes before the background fill, so the panel itself gets the rounded corners too.
    painter->setClipPath(clip);
    painter->fillRect(QRectF(0, 0, w, h), DiagramPainter::white(0.03));

    if (g.title)
        DiagramPainter::label(*painter, *g.title, DiagramPainter::font(11, QFont::Medium),
                              DiagramPainter::white(0.55));
    painter->setPen(QPen(DiagramPainter::white(0.06), 0.5));
    for (double x : g.gridXs) painter->drawLine(QPointF(x, g.plotTop), QPointF(x, h));
    painter->setPen(QPen(DiagramPainter::white(0.08), 1));
    painter->drawLine(QPointF(0, g.baseline), QPointF(w, g.baseline));
    if (g.line.empty()) return;

    // The tint goes under the stroke; filled afterwards, it would cover the lower half of the
    // line.
    painter->fillPath(DiagramPainter::path(g.area, true), DiagramPainter::rgb(0.3, 0.6, 1.0, 0.1));
    QPen line(DiagramPainter::rgb(0.4, 0.65, 1.0, 0.7), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter->strokePath(DiagramPainter::path(g.line, false), line);

    const auto percentFont = DiagramPainter::font(11, QFont::Medium, true);
    const auto nameFont = DiagramPainter::font(10, QFont::Medium);
    for (const auto& marker : g.markers) {
        // Pen and brush are set on each pass, so a dot does not depend on the painter state left
        // by the labels before it.
        painter->setPen(Qt::NoPen);
        painter->setBrush(DiagramPainter::rgb(0.5, 0.75, 1.0, 1));
        const double r = SpectrumCurveGeometry::kMarkerDiameter / 2;
        painter->drawEllipse(QPointF(marker.centre.x, marker.centre.y), r, r);
        DiagramPainter::label(*painter, marker.percentage, percentFont, DiagramPainter::white(0.6));
        if (marker.name) DiagramPainter::label(*painter, *marker.name, nameFont, DiagramPainter::white(0.45));
    }
}

}  // namespace velmora
