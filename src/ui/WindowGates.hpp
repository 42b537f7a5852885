#pragma once

#include <QObject>
#include <QString>

namespace velmora {

// Which screen fills the signed-in window, first match wins: the setup wizard while setup is due,
// the Accessibility gate while the process is not trusted, the how-it-works tutorial while it is
// pending, otherwise the main body. Holds the three flags the choice reads; lives on the GUI thread.
class WindowGates : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool needsOnboarding READ needsOnboarding WRITE setNeedsOnboarding NOTIFY changed)
    Q_PROPERTY(
        bool accessibilityTrusted READ accessibilityTrusted WRITE setAccessibilityTrusted NOTIFY changed)
    Q_PROPERTY(bool showHowItWorks READ showHowItWorks WRITE setShowHowItWorks NOTIFY changed)
    // Whether the tutorial holds each page's Next for a few seconds (its first showing after setup).
    Q_PROPERTY(bool howItWorksPaced READ howItWorksPaced WRITE setHowItWorksPaced NOTIFY changed)
    // "setup", "accessibility", "howItWorks" or "main".
    Q_PROPERTY(QString screen READ screen NOTIFY changed)

  public:
    static constexpr const char* kAccessibilitySettingsURL =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

    explicit WindowGates(QObject* parent = nullptr);

    bool needsOnboarding() const { return needsOnboarding_; }
    bool accessibilityTrusted() const { return accessibilityTrusted_; }
    bool showHowItWorks() const { return showHowItWorks_; }
    bool howItWorksPaced() const { return howItWorksPaced_; }
    QString screen() const;

    void setNeedsOnboarding(bool value);
    void setAccessibilityTrusted(bool value);
    void setShowHowItWorks(bool value);
    void setHowItWorksPaced(bool value);

    // The settings' "Re-run setup": the wizard replaces the main body.
    Q_INVOKABLE void rerunSetup();
    // Replays the tutorial, unpaced; ignored unless the main body is the screen.
    Q_INVOKABLE void reopenHowItWorks();
    // The menu's "How Velmora Works": the root view replays the tutorial if the main body is on
    // screen (signed in, no other screen in its place); otherwise nothing happens.
    Q_INVOKABLE void requestHowItWorks();
    // The tutorial's last button and its arrange button: the window's delegate acts on them.
    Q_INVOKABLE void finishHowItWorks();
    Q_INVOKABLE void arrangeFromTutorial();
    // The menu's "Settings…": the root view opens the sheet if the main body is on screen.
    Q_INVOKABLE void requestSettings();
    // The gate's button: asks for the Accessibility list of the system settings; changes no flag.
    Q_INVOKABLE void openAccessibilitySettings();

  signals:
    void changed();
    void openURLRequested(const QString& url);
    void settingsRequested();
    void howItWorksRequested();
    void howItWorksFinished();
    void arrangeRequested();

  private:
    // Nothing a listener throws goes further; a change not told in full is taken back.
    void setFlag(bool& flag, bool value);

    bool needsOnboarding_ = false;
    bool accessibilityTrusted_ = true;
    bool showHowItWorks_ = false;
    bool howItWorksPaced_ = true;
};

}  // namespace velmora
