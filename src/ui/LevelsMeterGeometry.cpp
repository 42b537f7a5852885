/*
 * Works out where the parts of the level meter go, without drawing them. layout() fixes the
 * columns first, because xForLevel() reads barLeft and barWidth, and then places the scale, the
 * rows and the target line through that one mapping, so that they line up.
 */
#include "ui/LevelsMeterGeometry.hpp"

#include <algorithm>
#include <cmath>

#include "base/Text.hpp"

namespace velmora {

namespace {

// A whole number as text, truncated; never "-0".
std::string truncatedText(double v) {
    // Adding 0.0 turns a negative zero into a plain one: -0.4 truncates to -0.0 and reads "0".
    return text::formatFixed(std::trunc(v) + 0.0, 0);
}

}  // namespace

const std::vector<double>& LevelsMeterGeometry::scaleDbs() {
    static const std::vector<double> dbs = {-48, -24, -12, -6, 0};
    return dbs;
}

DiagramColor LevelsMeterGeometry::greenColor() {
    return {0.4, 0.75, 0.5, 1};
}
DiagramColor LevelsMeterGeometry::yellowColor() {
    return {0.85, 0.7, 0.3, 1};
}
DiagramColor LevelsMeterGeometry::redColor() {
    return {0.85, 0.45, 0.35, 1};
}

double LevelsMeterGeometry::xForLevel(double db) const {
    // At a width of 426 the bar starts at 81 and is 300 long, so -12 dB lies at 81 + 300 * 48 / 60
    // = 321.
    return barLeft + barWidth * (std::clamp(db, kMinDb, kMaxDb) - kMinDb) / (kMaxDb - kMinDb);
}

LevelsMeterGeometry LevelsMeterGeometry::layout(const std::vector<LevelsMeterTrack>& tracks,
                                                std::optional<double> targetDb, double width) {
    LevelsMeterGeometry g;
    if (!std::isfinite(width)) width = 0;
    // Three tracks give 16 + 48 + 20 = 84.
    g.height = kScaleHeight + kRowHeight * static_cast<double>(tracks.size()) + 2 * kPadding;
    g.barLeft = kLabelWidth + 6;
    g.readoutLeft = width - kReadoutWidth - kPadding;
    // A surface too narrow for a bar draws bars of no length rather than backwards.
    g.barWidth = std::max(g.readoutLeft - g.barLeft, 0.0);
    const double rowsTop = kPadding + kScaleHeight;

    for (double s : scaleDbs()) {
        const double x = g.xForLevel(s);
        g.scaleLabels.push_back({truncatedText(s), {x, kPadding + kScaleHeight / 2}, LabelAnchor::centre});
        g.scaleTicks.push_back({{x, rowsTop - 2}, {x, rowsTop}});
    }

    const double greenEnd = g.xForLevel(-12);
    const double yellowEnd = g.xForLevel(-6);
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const double top = rowsTop + kRowHeight * static_cast<double>(i);
        const double centre = top + kRowHeight / 2;
        const double barTop = top + (kRowHeight - kBarHeight) / 2;
        const double level = tracks[i].levelDb;
        // An infinite level counts as unreadable too.
        const bool readable = std::isfinite(level);
        LevelsMeterRowShape row;
        row.name = {tracks[i].name, {kLabelWidth, centre}, LabelAnchor::trailingCentre};
        row.readout = {readable ? text::formatFixed(level, 0) : "n/a",
                       {g.readoutLeft + 6, centre},
                       LabelAnchor::leadingCentre};
        row.track = {g.barLeft, barTop, g.barWidth, kBarHeight};
        // A level that is not a number fills nothing.
        const double end = readable ? std::max(g.barLeft, g.xForLevel(level)) : g.barLeft;
        // A zone without length stays unset. With the 300 long bar, -9 dB gives green from 81 to
        // 321, yellow from 321 to 336 and no red; -60 dB or less gives none.
        if (g.barLeft < std::min(greenEnd, end))
            row.green = DiagramRect{g.barLeft, barTop, std::min(greenEnd, end) - g.barLeft, kBarHeight};
        if (greenEnd < end && greenEnd < std::min(yellowEnd, end))
            row.yellow = DiagramRect{greenEnd, barTop, std::min(yellowEnd, end) - greenEnd, kBarHeight};
        if (yellowEnd < end) row.red = DiagramRect{yellowEnd, barTop, end - yellowEnd, kBarHeight};
        g.rows.push_back(std::move(row));
    }

    if (targetDb && std::isfinite(*targetDb)) {
        // A target beyond the scale is drawn at its edge, but the label keeps the real number: 3
        // stands at the 0 dB end as "3 dB".
        const double x = g.xForLevel(*targetDb);
        g.target = LevelsMeterTarget{
            {x, rowsTop},
            {x, rowsTop + kRowHeight * static_cast<double>(tracks.size())},
            {truncatedText(*targetDb) + " dB", {x, rowsTop - 2}, LabelAnchor::bottomCentre}};
    }
    return g;
}

}  // namespace velmora
