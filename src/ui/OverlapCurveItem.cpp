/*
 * Paints the overlap diagram from two stored properties. The setters keep the value, emit
 * changed() and call update(), which schedules a repaint rather than drawing at once. paint() then
 * turns the variant maps into OverlapTrack values, passes them with the item's size to
 * OverlapCurveGeometry::layout and draws the result back to front. No geometry is kept between
 * paints, so the layout is computed anew each time.
 */
#include "ui/OverlapCurveItem.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QVariantMap>
#include <vector>

#include "platform/Log.hpp"
#include "ui/DiagramPainter.hpp"
#include "ui/OverlapCurveGeometry.hpp"

namespace velmora {

OverlapCurveItem::OverlapCurveItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void OverlapCurveItem::setTracks(const QVariantList& tracks) {
    runContained("OverlapCurve", "a change from the view failed", [&] {
        tracks_ = tracks;
        emit changed();
        update();
    });
}

void OverlapCurveItem::setOverlapRange(const QString& range) {
    runContained("OverlapCurve", "a change from the view failed", [&] {
        // Setting the same range again ends here, without a signal or a repaint; setTracks makes
        // no such comparison and notifies on every assignment.
        if (range == overlapRange_) return;
        overlapRange_ = range;
        emit changed();
        update();
    });
}

void OverlapCurveItem::paint(QPainter* painter) {
    const double w = width();
    const double h = height();
    // layout() is reached only with a positive width and height.
    if (w <= 0 || h <= 0) return;
    std::vector<OverlapTrack> tracks;
    for (const auto& entry : tracks_) {
        const auto map = entry.toMap();
        OverlapTrack track{map.value(QStringLiteral("name")).toString().toStdString(), {}};
        // A band that does not convert to a number becomes 0 and keeps its place, so the bands
        // after it do not shift. The number of bands is not checked here.
        for (const auto& b : map.value(QStringLiteral("bands")).toList()) track.bands.push_back(b.toDouble());
        tracks.push_back(std::move(track));
    }
    const auto g = OverlapCurveGeometry::layout(tracks, overlapRange_.toStdString(), w, h);

    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, w, h), 8, 8);
    // The clip stays in force for the rest of the paint, so grid, shading and curves are all cut
    // at the rounded corners.
    painter->setClipPath(clip);
    painter->fillRect(QRectF(0, 0, w, h), DiagramPainter::white(0.03));
    painter->setPen(QPen(DiagramPainter::white(0.07), 0.5));
    for (double x : g.gridXs) painter->drawLine(QPointF(x, g.plotTop), QPointF(x, g.baseline));
    painter->setPen(QPen(DiagramPainter::white(0.12), 1));
    painter->drawLine(QPointF(0, g.baseline), QPointF(w, g.baseline));
    if (g.shadedRange) {
        painter->setPen(QPen(DiagramPainter::rgb(1, 0.23, 0.19, 0.12), 0.5));
        painter->setBrush(DiagramPainter::rgb(1, 0.23, 0.19, 0.06));
        painter->drawRect(DiagramPainter::rect(*g.shadedRange));
    }
    // Filled before the tracks' curves, so that their lines lie on top of the shared region.
    if (!g.sharedRegion.empty())
        painter->fillPath(DiagramPainter::path(g.sharedRegion, true),
                          DiagramPainter::rgb(1.0, 0.3, 0.2, 0.14));

    const auto legendFont = DiagramPainter::font(10, QFont::Medium);
    for (const auto& track : g.tracks) {
        const auto& pair = OverlapCurveGeometry::palette()[track.paletteIndex];
        auto fill = pair.fill;
        fill.opacity = 0.08;
        auto stroke = pair.line;
        stroke.opacity = 0.75;
        // A track without a line gets no curve or area, yet its swatch and name still appear in
        // the legend.
        if (!track.line.empty()) {
            painter->fillPath(DiagramPainter::path(track.area, true), DiagramPainter::color(fill));
            painter->strokePath(
                DiagramPainter::path(track.line, false),
                QPen(DiagramPainter::color(stroke), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        }
        auto swatch = pair.line;
        swatch.opacity = 0.85;
        painter->setPen(Qt::NoPen);
        painter->setBrush(DiagramPainter::color(swatch));
        painter->drawRoundedRect(DiagramPainter::rect(track.swatch), 1.5, 1.5);
        DiagramPainter::label(*painter, track.name, legendFont, DiagramPainter::white(0.65));
    }
    const auto gridFont = DiagramPainter::font(10, QFont::Medium, true);
    for (const auto& label : g.gridLabels)
        DiagramPainter::label(*painter, label, gridFont, DiagramPainter::white(0.5));
    painter->setPen(QPen(DiagramPainter::rgb(1, 0.23, 0.19, 0.12), 1));
    // The brush may still hold the last swatch's colour; without this reset the frame would be
    // filled and cover the diagram.
    painter->setBrush(Qt::NoBrush);
    // The half-pixel inset keeps the one-pixel pen inside the item: at a width of 200 the edges
    // run at 0.5 and 199.5, so the stroke covers 0 to 200.
    painter->drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 8, 8);
}

}  // namespace velmora
