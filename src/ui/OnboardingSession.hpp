#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "ui/OnboardingController.hpp"

namespace velmora {

// Holds the setup wizard's controller for one showing of the wizard: the first opening of the
// window's setup gate makes one, and each closing replaces it with a fresh one once the wizard's view
// has left, so a wizard run again from the settings starts on its first page instead of the
// finished one. The window's view reads the current one.
class OnboardingSession : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* controller READ controllerObject NOTIFY controllerChanged)

  public:
    using Factory = std::function<std::unique_ptr<OnboardingController>()>;

    explicit OnboardingSession(Factory make, QObject* parent = nullptr);
    ~OnboardingSession() override;

    // Follows the setup gate. The replacement after a closing is queued: the view reacts to the gate
    // before this object does and may still be tearing the wizard down.
    void setGateOpen(bool open);

    OnboardingController* controller() const { return controller_.get(); }
    QObject* controllerObject() const { return controller_.get(); }

  signals:
    void controllerChanged();

  private:
    void renew();

    Factory make_;
    std::unique_ptr<OnboardingController> controller_;
    bool open_ = false;
};

}  // namespace velmora
