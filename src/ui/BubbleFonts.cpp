/*
 * Makes each font through sized(), which alone decides between a pixel and a point size, and
 * writes the code span font out as CSS text for rich text.
 */
#include "ui/BubbleFonts.hpp"

#include <QString>
#include <cmath>

#include "ui/SystemFont.hpp"

namespace velmora::BubbleFonts {

namespace {

QFont sized(double points, QFont::Weight weight = QFont::Normal, bool monospaced = false) {
    QFont font(monospaced ? QStringLiteral("monospace") : SystemFont::family());
    // setPixelSize() takes an int, so a fraction goes through points: 13.5 * 72 / 96 = 10.125,
    // doubled and rounded to 20, halved to 10.
    if (points == std::floor(points))
        font.setPixelSize(static_cast<int>(points));
    else
        font.setPointSizeF(std::round(points * 72.0 / 96.0 * 2.0) / 2.0);
    if (weight != QFont::Normal) font.setWeight(weight);
    return font;
}

}  // namespace

QFont text() {
    return sized(13.5);
}

QFont heading() {
    return sized(14, QFont::DemiBold);
}

QFont bullet() {
    return sized(13);
}

QFont code() {
    return sized(12, QFont::Normal, true);
}

QFont codeSpan() {
    return sized(13, QFont::Medium, true);
}

const std::string& codeSpanStyle() {
    static const std::string style = [] {
        const QFont font = codeSpan();
        // pixelSize() is -1 for a font sized in points, so the unit follows the branch sized()
        // took: 13 gives "13px".
        const std::string size = font.pixelSize() > 0
                                     ? std::to_string(font.pixelSize()) + "px"
                                     : QString::number(font.pointSizeF()).toStdString() + "pt";
        return "font-family:" + font.family().toStdString() + "; font-size:" + size +
               "; font-weight:" + std::to_string(static_cast<int>(font.weight()));
    }();
    return style;
}

}  // namespace velmora::BubbleFonts
