/*
 * Chooses the wording of the capture chip and leaves the phrases themselves to ChatStrings. The
 * invokable live() and title() convert QML values into optionals and a ChatLanguage, then call the
 * static liveText() and finishedTitle(), which hold the choices and need no QML types. No state is
 * kept between calls.
 */
#include "ui/PassiveCaptureChipText.hpp"

#include <cmath>

#include "conversation/ChatStrings.hpp"
#include "platform/Log.hpp"

namespace velmora {
namespace {

ChatStrings stringsFor(ChatLanguage language) {
    ChatStrings strings;
    strings.language = language;
    return strings;
}

// A language code that is not recognised falls back to English.
ChatLanguage languageOf(const QString& raw) {
    return chatLanguageFromRaw(raw.toStdString()).value_or(ChatLanguage::en);
}

// A bar the view model left out arrives as undefined or null; any number, bar 0 and the bars
// before it included, is a bar.
std::optional<std::int64_t> bar(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return std::nullopt;
    bool ok = false;
    const auto number = value.toLongLong(&ok);
    // Text such as "abc" counts as no bar; without this check it would pass as bar 0, which is
    // what a failed conversion returns.
    if (!ok) return std::nullopt;
    return number;
}

}  // namespace

std::string PassiveCaptureChipText::liveText(ChatLanguage language, std::optional<std::int64_t> startBar,
                                             std::optional<std::int64_t> currentBar) {
    const auto strings = stringsFor(language);
    if (!startBar || !currentBar) return strings[ChatStrings::Key::capturing];
    // Bars 5 and 8 give the range form. Bars 8 and 8, or a current bar 3 that lies before start
    // bar 8, give the single-bar form with 8.
    if (*startBar < *currentBar) return strings.capturingBars(*startBar, *currentBar);
    return strings.capturingBar(*startBar);
}

std::string PassiveCaptureChipText::finishedTitle(ChatLanguage language, std::int64_t trackCount,
                                                  const std::optional<std::string>& barRangeLabel,
                                                  double durationSeconds) {
    const auto strings = stringsFor(language);
    if (barRangeLabel) return strings.captured(trackCount, *barRangeLabel);
    // 12.5 becomes 13. NaN and infinity are replaced by 0 first, since converting them to an
    // integer is undefined.
    const double seconds = std::isfinite(durationSeconds) ? std::round(durationSeconds) : 0;
    return strings.captured(trackCount, static_cast<std::int64_t>(seconds));
}

QString PassiveCaptureChipText::live(const QString& language, const QVariant& startBar,
                                     const QVariant& currentBar) const {
    return answerContained("CaptureChip", "making the chip's text failed", QString(), [&]() -> QString {
        return QString::fromStdString(liveText(languageOf(language), bar(startBar), bar(currentBar)));
    });
}

QString PassiveCaptureChipText::title(const QString& language, int trackCount, const QString& barRangeLabel,
                                      double durationSeconds) const {
    return answerContained("CaptureChip", "making the chip's title failed", QString(), [&]() -> QString {
        std::optional<std::string> label;
        // An empty label stays nullopt, which makes finishedTitle() use the duration instead.
        if (!barRangeLabel.isEmpty()) label = barRangeLabel.toStdString();
        return QString::fromStdString(
            finishedTitle(languageOf(language), trackCount, label, durationSeconds));
    });
}

}  // namespace velmora
