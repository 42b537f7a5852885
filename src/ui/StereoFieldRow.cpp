/*
 * Turns a stereo width and a phase correlation into the texts, colour and bar rectangles of one
 * diagram row. The width decides whether there is a reading at all; a correlation without a width
 * is ignored. The bar is computed separately from the stored clamped width, so a row can be laid
 * out again for another bar size.
 */
#include "ui/StereoFieldRow.hpp"

#include <algorithm>
#include <cmath>

#include "base/Text.hpp"

namespace velmora {

namespace {

std::optional<double> finite(std::optional<double> v) {
    if (v && std::isfinite(*v)) return v;
    return std::nullopt;
}

}  // namespace

// The limits match those in correlationWord, so colour and word change together. A limit belongs
// to the upper class: 0.3 is already green and "mono-safe".
DiagramColor StereoFieldRow::phaseColor(double c) {
    if (c < 0) return {1.0, 0.35, 0.35, 1};
    if (c < 0.3) return {1.0, 0.65, 0.25, 1};
    if (c < 0.6) return {0.45, 0.85, 0.55, 1};
    return {0.35, 0.7, 0.95, 1};
}

std::string StereoFieldRow::correlationWord(double c) {
    if (c < 0) return "mono-collapse risk";
    if (c < 0.3) return "very decorrelated";
    if (c < 0.6) return "mono-safe";
    return "correlated";
}

std::string StereoFieldRow::widthWordFor(double w) {
    if (w < 0.2) return "Narrow";
    if (w < 0.5) return "Moderate";
    if (w < 0.8) return "Wide";
    return "Very wide";
}

StereoFieldRow StereoFieldRow::make(std::optional<double> stereoWidth,
                                    std::optional<double> phaseCorrelation) {
    StereoFieldRow row;
    stereoWidth = finite(stereoWidth);
    phaseCorrelation = finite(phaseCorrelation);
    if (!stereoWidth) return row;
    row.hasReading = true;
    row.clampedWidth = std::clamp(*stereoWidth, 0.0, 1.0);
    // std::round takes halves away from zero.
    row.percentText = text::formatFixed(std::round(row.clampedWidth * 100), 0) + "%";
    // The word follows the unrounded width, so 0.199 reads "20%" yet "Narrow".
    row.widthWord = widthWordFor(row.clampedWidth);
    // Without a correlation the row keeps its default colour and has no correlation text.
    if (phaseCorrelation) {
        row.color = phaseColor(*phaseCorrelation);
        row.correlationText = "\xCF\x86 " + text::formatFixed(*phaseCorrelation, 2) + " \xC2\xB7 " +
                              correlationWord(*phaseCorrelation);
    }
    return row;
}

StereoFieldBar StereoFieldRow::bar(double barWidth) const {
    const double w = std::isfinite(barWidth) ? std::max(barWidth, 0.0) : 0;
    const double centre = w / 2;
    const double half = clampedWidth * w / 2;
    const double h = StereoFieldBar::kHeight;
    // The order must match the members of StereoFieldBar. For a width of 0.5 on a 200 wide bar,
    // the band runs from 50 to 150; the edges lie inside it, at 50 to 51.5 and 148.5 to 150.
    return {{0, 0, w, h},
            {centre - 0.5, 0, 1, h},
            {centre - half, 0, 2 * half, h},
            {centre - half, 0, 1.5, h},
            {centre + half - 1.5, 0, 1.5, h}};
}

}  // namespace velmora
