#include "ui/ScreenRecordingBannerState.hpp"

namespace velmora {

ScreenRecordingBannerState::ScreenRecordingBannerState(ScreenCapturePermission& permission, Hooks hooks,
                                                       QObject* parent)
    : QObject(parent), permission_(permission), hooks_(std::move(hooks)), granted_(permission.preflight()) {
    poll_.setInterval(kPollMilliseconds);
    connect(&poll_, &QTimer::timeout, this, &ScreenRecordingBannerState::recheck);
    poll_.start();
}

bool ScreenRecordingBannerState::shouldShow() const {
    if (!hooks_.setupCompleted || !hooks_.setupCompleted()) return false;
    return !granted_ && !dismissed_;
}

void ScreenRecordingBannerState::recheck() {
    bool now = permission_.preflight();
    if (now == granted_) return;
    granted_ = now;
    emit changed();
}

void ScreenRecordingBannerState::enableNow() {
    if (!permission_.request() && hooks_.openURL) hooks_.openURL(kScreenCaptureSettingsURL);
    granted_ = permission_.preflight();
    emit changed();
}

void ScreenRecordingBannerState::dismiss() {
    if (dismissed_) return;
    dismissed_ = true;
    emit changed();
}

}  // namespace velmora
