#include "ui/WindowGates.hpp"

namespace velmora {

WindowGates::WindowGates(QObject* parent) : QObject(parent) {}

QString WindowGates::screen() const {
    if (needsOnboarding_) return QStringLiteral("setup");
    if (!accessibilityTrusted_) return QStringLiteral("accessibility");
    if (showHowItWorks_) return QStringLiteral("howItWorks");
    return QStringLiteral("main");
}

void WindowGates::setNeedsOnboarding(bool value) {
    if (value == needsOnboarding_) return;
    needsOnboarding_ = value;
    emit changed();
}

void WindowGates::setAccessibilityTrusted(bool value) {
    if (value == accessibilityTrusted_) return;
    accessibilityTrusted_ = value;
    emit changed();
}

void WindowGates::setShowHowItWorks(bool value) {
    if (value == showHowItWorks_) return;
    showHowItWorks_ = value;
    emit changed();
}

void WindowGates::setHowItWorksPaced(bool value) {
    if (value == howItWorksPaced_) return;
    howItWorksPaced_ = value;
    emit changed();
}

}  // namespace velmora
