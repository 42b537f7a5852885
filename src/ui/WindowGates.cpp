/*
 * Turns a set of flags into the name of one screen and passes button and menu requests on as
 * signals for listeners to carry out. The setters share setFlag, which ignores an unchanged value
 * and otherwise announces the change. Most requests leave the flags alone; rerunSetup and
 * reopenHowItWorks set them directly.
 */
#include "ui/WindowGates.hpp"

#include "platform/Log.hpp"

namespace velmora {

namespace {

constexpr const char* kLogTag = "WindowGates";

}  // namespace

WindowGates::WindowGates(QObject* parent) : QObject(parent) {}

// Flags can be set together, and the order of the tests settles it: with setup due and the process
// untrusted the answer is "setup", then "accessibility" once setup is cleared.
QString WindowGates::screen() const {
    if (needsOnboarding_) return QStringLiteral("setup");
    if (!accessibilityTrusted_) return QStringLiteral("accessibility");
    if (showHowItWorks_) return QStringLiteral("howItWorks");
    return QStringLiteral("main");
}

void WindowGates::setFlag(bool& flag, bool value) {
    if (value == flag) return;
    // A screen change that cannot be told in full keeps the screen there was.
    setContained(kLogTag, "Changing the window's screen failed", flag, value, [this] { emit changed(); });
}

void WindowGates::setNeedsOnboarding(bool value) {
    setFlag(needsOnboarding_, value);
}

void WindowGates::setAccessibilityTrusted(bool value) {
    setFlag(accessibilityTrusted_, value);
}

void WindowGates::setShowHowItWorks(bool value) {
    setFlag(showHowItWorks_, value);
}

void WindowGates::setHowItWorksPaced(bool value) {
    setFlag(howItWorksPaced_, value);
}

void WindowGates::rerunSetup() {
    // showHowItWorks_ is left as it is, so a tutorial still pending can return after the wizard.
    setNeedsOnboarding(true);
}

void WindowGates::reopenHowItWorks() {
    if (screen() != QStringLiteral("main")) return;
    // Pacing is cleared first, so that listeners told of the tutorial screen already read it as
    // unpaced.
    setHowItWorksPaced(false);
    setShowHowItWorks(true);
}

void WindowGates::requestHowItWorks() {
    runContained(kLogTag, "Replaying the tutorial failed", [this] { emit howItWorksRequested(); });
}

void WindowGates::finishHowItWorks() {
    runContained(kLogTag, "Ending the tutorial failed", [this] { emit howItWorksFinished(); });
}

void WindowGates::arrangeFromTutorial() {
    runContained(kLogTag, "Arranging the windows failed", [this] { emit arrangeRequested(); });
}

void WindowGates::requestSettings() {
    runContained(kLogTag, "Opening the settings failed", [this] { emit settingsRequested(); });
}

void WindowGates::openAccessibilitySettings() {
    runContained(kLogTag, "Opening the Accessibility settings failed",
                 [this] { emit openURLRequested(QString(kAccessibilitySettingsURL)); });
}

}  // namespace velmora
