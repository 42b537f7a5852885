#include "ui/OnboardingSession.hpp"

#include <QMetaObject>

namespace velmora {

OnboardingSession::OnboardingSession(Factory make, QObject* parent)
    : QObject(parent), make_(std::move(make)) {}

OnboardingSession::~OnboardingSession() = default;

void OnboardingSession::setGateOpen(bool open) {
    if (open == open_) return;
    open_ = open;
    if (open) {
        if (!controller_) {
            controller_ = make_();
            emit controllerChanged();
        }
        return;
    }
    QMetaObject::invokeMethod(this, &OnboardingSession::renew, Qt::QueuedConnection);
}

void OnboardingSession::renew() {
    // A gate opened again in the meantime shows the current controller: it is not swapped under it.
    if (open_ || !controller_) return;
    auto previous = std::move(controller_);
    controller_ = make_();
    emit controllerChanged();
    // The wizard view that used it was scheduled for deletion before this; the controller follows it.
    previous.release()->deleteLater();
}

}  // namespace velmora
