/*
 * Keeps the listener's last reported outcome, storing both values before the one signal that
 * announces them.
 */
#include "ui/ServerBindBannerState.hpp"

namespace velmora {

ServerBindBannerState::ServerBindBannerState(QObject* parent) : QObject(parent) {}

void ServerBindBannerState::set(bool failed, const QString& detail) {
    if (failed == failed_ && detail == detail_) return;
    failed_ = failed;
    detail_ = detail;
    emit changed();
}

}  // namespace velmora
