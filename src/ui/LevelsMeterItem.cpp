/*
 * Paints the level meter from the tracks and the target that the view sets. The setters store the
 * value, signal the change and ask for a repaint; paint() then converts the maps, has
 * LevelsMeterGeometry lay them out for the current width and draws from back to front.
 */
#include "ui/LevelsMeterItem.hpp"

#include <QPainter>
#include <QPen>
#include <QVariantMap>
#include <vector>

#include "platform/Log.hpp"
#include "ui/DiagramPainter.hpp"
#include "ui/LevelsMeterGeometry.hpp"

namespace velmora {

LevelsMeterItem::LevelsMeterItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    // Without tracks only the scale and the padding remain, 36 high.
    setImplicitHeight(LevelsMeterGeometry::layout({}, std::nullopt, 0).height);
}

void LevelsMeterItem::setTracks(const QVariantList& tracks) {
    runContained("LevelsMeter", "a change from the view failed", [&] {
        tracks_ = tracks;
        // Only the number of tracks affects the height, so blank ones serve: four give 36 + 64 =
        // 100.
        setImplicitHeight(
            LevelsMeterGeometry::layout(std::vector<LevelsMeterTrack>(tracks.size()), std::nullopt, 0)
                .height);
        emit changed();
        update();
    });
}

void LevelsMeterItem::setTargetDb(double targetDb) {
    runContained("LevelsMeter", "a change from the view failed", [&] {
        targetDb_ = targetDb;
        emit changed();
        update();
    });
}

void LevelsMeterItem::paint(QPainter* painter) {
    const double w = width();
    const double h = height();
    if (w <= 0 || h <= 0) return;
    std::vector<LevelsMeterTrack> tracks;
    for (const auto& entry : tracks_) {
        const auto map = entry.toMap();
        // A missing level reads as 0, which fills the whole bar.
        tracks.push_back({map.value(QStringLiteral("name")).toString().toStdString(),
                          map.value(QStringLiteral("levelDb")).toDouble()});
    }
    // Laid out afresh at each paint, so a resize leaves no stale geometry behind.
    const auto g = LevelsMeterGeometry::layout(tracks, targetDb_, w);

    painter->setRenderHint(QPainter::Antialiasing);
    // Inset by half a unit so that the border, 1 wide and centred on its path, stays inside the
    // item.
    const QRectF frame(0.5, 0.5, w - 1, h - 1);
    painter->setPen(Qt::NoPen);
    painter->setBrush(DiagramPainter::white(0.03));
    painter->drawRoundedRect(frame, 10, 10);

    const auto scaleFont = DiagramPainter::font(7.5, QFont::Normal, true);
    for (const auto& label : g.scaleLabels)
        DiagramPainter::label(*painter, label, scaleFont, DiagramPainter::white(0.25));
    painter->setPen(QPen(DiagramPainter::white(0.12), 0.5));
    for (const auto& [from, to] : g.scaleTicks)
        painter->drawLine(QPointF(from.x, from.y), QPointF(to.x, to.y));

    const auto nameFont = DiagramPainter::font(10, QFont::Normal);
    const auto readoutFont = DiagramPainter::font(9, QFont::Normal, true);
    auto zone = [&](const DiagramColor& base) {
        // Works on a copy: the zone colours are opaque, and the bars show them at 60 %.
        auto c = base;
        c.opacity = 0.6;
        return DiagramPainter::color(c);
    };
    for (const auto& row : g.rows) {
        DiagramPainter::label(*painter, row.name, nameFont, DiagramPainter::white(0.5));
        DiagramPainter::label(*painter, row.readout, readoutFont, DiagramPainter::white(0.4));
        // The pen of the scale ticks would otherwise outline the bars.
        painter->setPen(Qt::NoPen);
        painter->setBrush(DiagramPainter::white(0.04));
        painter->drawRoundedRect(DiagramPainter::rect(row.track), 2, 2);
        if (row.green) {
            painter->setBrush(zone(LevelsMeterGeometry::greenColor()));
            painter->drawRoundedRect(DiagramPainter::rect(*row.green), 2, 2);
        }
        if (row.yellow)
            painter->fillRect(DiagramPainter::rect(*row.yellow), zone(LevelsMeterGeometry::yellowColor()));
        if (row.red) painter->fillRect(DiagramPainter::rect(*row.red), zone(LevelsMeterGeometry::redColor()));
    }
    if (g.target) {
        QPen dashed(DiagramPainter::white(0.3), 1, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        // Dash lengths count in pen widths; at a width of 1 that is 4 drawn and 3 left open.
        dashed.setDashPattern({4, 3});
        painter->setPen(dashed);
        painter->drawLine(QPointF(g.target->from.x, g.target->from.y),
                          QPointF(g.target->to.x, g.target->to.y));
        DiagramPainter::label(*painter, g.target->label, DiagramPainter::font(7, QFont::Medium),
                              DiagramPainter::white(0.35));
    }
    painter->setPen(QPen(DiagramPainter::white(0.06), 1));
    // The border comes last, over the bars, and without a brush so that it does not fill over
    // them.
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(frame, 10, 10);
}

}  // namespace velmora
