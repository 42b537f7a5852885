#include <QTextBoundaryFinder>

#include "ui/ChatViewText.hpp"

namespace velmora {

QString ChatViewText::briefStripText(const QString& brief) const {
    const QString trimmed = brief.trimmed();
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, trimmed);
    int count = 0;
    while (graphemes.toNextBoundary() != -1) {
        if (++count == kBriefStripLength) return trimmed.left(graphemes.position());
    }
    return trimmed;
}

}  // namespace velmora
