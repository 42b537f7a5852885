#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <string>

#include "platform/ScreenCapturePermission.hpp"

namespace velmora {

// Whether the main content asks for the Screen Recording permission: only once setup has been
// completed, while the permission is missing and until the user closes the strip for this run.
// Polls the permission every 5 seconds for as long as it lives. GUI thread.
class ScreenRecordingBannerState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool shouldShow READ shouldShow NOTIFY changed)
    Q_PROPERTY(bool granted READ granted NOTIFY changed)

  public:
    static constexpr const char* kScreenCaptureSettingsURL =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
    static constexpr int kPollMilliseconds = 5000;

    struct Hooks {
        std::function<bool()> setupCompleted;             // read each time the strip is evaluated
        std::function<void(const std::string&)> openURL;  // System Settings at the Screen Recording pane
    };

    ScreenRecordingBannerState(ScreenCapturePermission& permission, Hooks hooks, QObject* parent = nullptr);

    bool granted() const { return granted_; }
    bool shouldShow() const;

    // The "Enable" button: asks for the permission, else opens the settings pane.
    Q_INVOKABLE void enableNow();
    // The close button: hidden until the application quits.
    Q_INVOKABLE void dismiss();
    // Reads the permission again (the poll's step).
    Q_INVOKABLE void recheck();
    // Setup was completed or re-run: the strip's condition may have changed.
    void setupStateChanged() { emit changed(); }

  signals:
    void changed();

  private:
    ScreenCapturePermission& permission_;
    Hooks hooks_;
    bool granted_ = false;
    bool dismissed_ = false;
    QTimer poll_;
};

}  // namespace velmora
