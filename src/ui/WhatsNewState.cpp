#include "ui/WhatsNewState.hpp"

#include <QVariantMap>

namespace velmora {

WhatsNewState::WhatsNewState(Defaults& defaults, std::string appVersion, bool launchedNeedingOnboarding,
                             QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      appVersion_(std::move(appVersion)),
      freshInstall_(launchedNeedingOnboarding) {}

QString WhatsNewState::version() const {
    return note_ ? QString::fromStdString(note_->version) : QString();
}

QVariantList WhatsNewState::items() const {
    QVariantList list;
    if (!note_) return list;
    for (const auto& item : note_->items)
        list.append(QVariantMap{{"icon", QString::fromStdString(item.icon)},
                                {"text", QString::fromStdString(item.text)}});
    return list;
}

void WhatsNewState::mainBodyAppeared() {
    note_ = WhatsNew::noteToShow(defaults_, appVersion_, freshInstall_);
    emit changed();
}

void WhatsNewState::dismiss() {
    WhatsNew::markSeen(defaults_);
    if (!note_) return;
    note_.reset();
    emit changed();
}

}  // namespace velmora
