/*
 * Combines three conditions into one answer for the strip: setup completed, permission missing,
 * strip not closed. The permission is read once on construction and then by a timer, and the views
 * read shouldShow again on each changed signal.
 */
#include "ui/ScreenRecordingBannerState.hpp"

#include "platform/Log.hpp"

namespace velmora {

namespace {

constexpr const char* kLogTag = "ScreenRecordingBanner";

}  // namespace

ScreenRecordingBannerState::ScreenRecordingBannerState(ScreenCapturePermission& permission, Hooks hooks,
                                                       QObject* parent)
    : QObject(parent), permission_(permission), hooks_(std::move(hooks)), granted_(permission.preflight()) {
    poll_.setInterval(kPollMilliseconds);
    connect(&poll_, &QTimer::timeout, this, &ScreenRecordingBannerState::recheck);
    poll_.start();
}

bool ScreenRecordingBannerState::shouldShow() const {
    return answerContained(kLogTag, "Deciding whether the strip shows failed", false, [this] {
        // Without the hook, setup counts as not completed and the strip stays hidden.
        if (!hooks_.setupCompleted || !hooks_.setupCompleted()) return false;
        return !granted_ && !dismissed_;
    });
}

void ScreenRecordingBannerState::recheck() {
    runContained(kLogTag, "Reading the Screen Recording permission failed", [this] {
        bool now = permission_.preflight();
        // Most polls find nothing new, and the views are told only of a real change, in either
        // direction.
        if (now == granted_) return;
        granted_ = now;
        emit changed();
    });
}

void ScreenRecordingBannerState::enableNow() {
    runContained(kLogTag, "Asking for the Screen Recording permission failed", [this] {
        // The settings pane opens only when the request did not grant the permission.
        if (!permission_.request() && hooks_.openURL) hooks_.openURL(kScreenCaptureSettingsURL);
        // Read afresh instead of taken from the request's answer, so granted_ has the same source
        // as in the poll.
        granted_ = permission_.preflight();
        emit changed();
    });
}

void ScreenRecordingBannerState::dismiss() {
    if (dismissed_) return;
    setContained(kLogTag, "Closing the strip failed", dismissed_, true, [this] { emit changed(); });
}

}  // namespace velmora
