#pragma once

#include <QFont>
#include <QString>

namespace velmora::SystemFont {

// The one family the system font draws in: every view's text and every diagram's labels.
QString family();

// The system font at the platform's size (a whole number of points as pixels, a half size as the
// point size that draws it at 96 dots per inch) and weight.
QFont sized(double pointSize, QFont::Weight weight = QFont::Normal);

// Makes the system family the application's font, which the views' text takes wherever it names no
// other family. Called before the first view is made; again it changes nothing.
void applyToApplication();

}  // namespace velmora::SystemFont
