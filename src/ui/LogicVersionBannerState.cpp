/*
 * Keeps the last version it was told and derives the banner's message from it on demand, with an
 * empty string for no banner.
 */
#include "ui/LogicVersionBannerState.hpp"

namespace velmora {

LogicVersionBannerState::LogicVersionBannerState(QObject* parent) : QObject(parent) {}

std::optional<std::string> LogicVersionBannerState::messageFor(std::optional<int> majorVersion,
                                                               const std::optional<std::string>& appVersion) {
    // Both parts must be known: major 11 with its text gives a message, 12 or an unknown version
    // none.
    if (!majorVersion || *majorVersion >= 12 || !appVersion) return std::nullopt;
    return "On Logic Pro " + *appVersion +
           ", Velmora cannot add plugins or listen to tracks by itself. Updating Logic Pro in the Mac App "
           "Store fixes it.";
}

void LogicVersionBannerState::setLogicVersion(std::optional<int> majorVersion,
                                              std::optional<std::string> appVersion) {
    if (majorVersion == major_ && appVersion == appVersion_) return;
    major_ = majorVersion;
    appVersion_ = std::move(appVersion);
    // Sent after both values are stored, so a listener that calls message() gets the new text.
    emit changed();
}

QString LogicVersionBannerState::message() const {
    auto text = messageFor(major_, appVersion_);
    return text ? QString::fromStdString(*text) : QString();
}

}  // namespace velmora
