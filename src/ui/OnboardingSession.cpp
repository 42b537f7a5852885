#include "ui/OnboardingSession.hpp"

#include <QMetaObject>
#include <utility>

#include "base/ScopeExit.hpp"
#include "platform/Log.hpp"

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
    // A fresh controller that cannot be made leaves the current one in place (and the view on it).
    runContained("Onboarding", "Renewing the setup wizard failed", [this] {
        // A gate opened again in the meantime shows the current controller: it is not swapped under it.
        if (open_ || !controller_) return;
        auto next = make_();
        auto previous = std::exchange(controller_, std::move(next));
        // The wizard view that used it was scheduled for deletion before this; the controller follows it.
        ScopeExit release([&previous] {
            runContained("Onboarding", "Letting the finished wizard go failed",
                         [&previous] { previous.release()->deleteLater(); });
        });
        emit controllerChanged();
    });
}

}  // namespace velmora
