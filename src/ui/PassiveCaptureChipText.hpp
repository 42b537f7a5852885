#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <optional>
#include <string>

#include "conversation/ChatLanguage.hpp"

namespace velmora {

// The texts of the passive-capture chip in the chat's language: the live line while a playback is
// being captured and the finished chip's title. Registered for QML as "PassiveCaptureText".
class PassiveCaptureChipText : public QObject {
    Q_OBJECT

  public:
    using QObject::QObject;

    static std::string liveText(ChatLanguage language, std::optional<std::int64_t> startBar,
                                std::optional<std::int64_t> currentBar);
    // With a bar-range label its bars, else the capture's length rounded to whole seconds.
    static std::string finishedTitle(ChatLanguage language, std::int64_t trackCount,
                                     const std::optional<std::string>& barRangeLabel, double durationSeconds);

    // A bar that is undefined or null is absent; an empty label is none.
    Q_INVOKABLE QString live(const QString& language, const QVariant& startBar,
                             const QVariant& currentBar) const;
    Q_INVOKABLE QString title(const QString& language, int trackCount, const QString& barRangeLabel,
                              double durationSeconds) const;
};

}  // namespace velmora
