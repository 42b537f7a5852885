/*
 * Does the trimming and cutting on UTF-8 strings in two static functions, which the QML-facing
 * methods wrap with a QString conversion and a fallback answer.
 */
#include "ui/ProblemSheetText.hpp"

#include "base/Text.hpp"
#include "platform/Log.hpp"

namespace velmora {

namespace {

constexpr const char* kLogTag = "ProblemSheet";

}  // namespace

std::string ProblemSheetText::trimmed(std::string_view text) {
    return text::trim(text);
}

std::string ProblemSheetText::previewText(std::string_view reply) {
    const std::string clean = trimmed(reply);
    // Counted in grapheme clusters, not bytes, so the cut cannot split an accented letter or a
    // joined emoji. 240 clusters come back whole; 241 become the first 240 plus the ellipsis.
    const auto clusters = text::graphemes(clean);
    if (clusters.size() <= kPreviewCharacters) return clean;
    std::string out;
    for (std::size_t i = 0; i < kPreviewCharacters; ++i) out += clusters[i];
    return out + "\u2026";
}

QString ProblemSheetText::preview(const QString& reply) const {
    return answerContained<QString>(kLogTag, "Making the reply's preview failed", QString(),
                                    [&] { return QString::fromStdString(previewText(reply.toStdString())); });
}

QString ProblemSheetText::trim(const QString& text) const {
    // The text as typed when the trimmed one cannot be made.
    return answerContained<QString>(kLogTag, "Trimming the description failed", text,
                                    [&] { return QString::fromStdString(trimmed(text.toStdString())); });
}

}  // namespace velmora
