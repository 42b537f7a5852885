#include "ui/SystemFont.hpp"

#include <QGuiApplication>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace velmora::SystemFont {

QString family() {
    return QStringLiteral("Noto Sans");
}

QFont sized(double pointSize, QFont::Weight weight) {
    QFont font(family());
    // A pixel size is a whole number: a half size (7.5) is set as the point size that draws it at the
    // platform's 96 dots per inch, as the views' theme does.
    if (pointSize == std::floor(pointSize))
        font.setPixelSize(std::max(1, static_cast<int>(pointSize)));
    else
        font.setPointSizeF(pointSize * 72.0 / 96.0);
    font.setWeight(weight);
    return font;
}

void applyToApplication() {
    QFont font = QGuiApplication::font();
    if (font.families() == QStringList{family()}) return;
    font.setFamilies({family()});
    QGuiApplication::setFont(font);
}

}  // namespace velmora::SystemFont
