/*
 * Shortens a song brief by stepping through grapheme clusters, so the cut never separates a letter
 * from its combining accent.
 */
#include <QTextBoundaryFinder>

#include "platform/Log.hpp"
#include "ui/ChatViewText.hpp"

namespace velmora {

QString ChatViewText::briefStripText(const QString& brief) const {
    return answerContained("ChatViewText", "shortening the song brief failed", QString(), [&]() -> QString {
        const QString trimmed = brief.trimmed();
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, trimmed);
        int count = 0;
        while (graphemes.toNextBoundary() != -1) {
            // position() counts UTF-16 units, as left() does, so it can exceed count.
            if (++count == kBriefStripLength) return trimmed.left(graphemes.position());
        }
        return trimmed;
    });
}

}  // namespace velmora
