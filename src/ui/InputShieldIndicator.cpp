/*
 * Holds whether the shield is up for the window to show, and stays silent when a repeated raise
 * reports the same value.
 */
#include "ui/InputShieldIndicator.hpp"

#include "ui/InputShield.hpp"

namespace velmora {

InputShieldIndicator::InputShieldIndicator(QObject* parent) : QObject(parent) {}

QString InputShieldIndicator::label() const {
    return QString::fromUtf8(InputShield::kLabel);
}

void InputShieldIndicator::setRaised(bool raised) {
    if (raised == raised_) return;
    raised_ = raised;
    emit raisedChanged();
}

}  // namespace velmora
