/*
 * Carries the release note from the stored defaults to the window. mainBodyAppeared puts the note,
 * if one is due, into note_, the property getters read it from there, and dismiss records it as
 * seen and clears it. Both emit changed() after altering note_, so that bindings read the getters
 * again.
 */
#include "ui/WhatsNewState.hpp"

#include <QVariantMap>

#include "platform/Log.hpp"
namespace velmora {

namespace {

constexpr const char* kLogTag = "WhatsNew";

}  // namespace

// The onboarding answer is kept for the object's lifetime: after a launch that needed setup, each
// mainBodyAppeared records the note as seen and holds none.
WhatsNewState::WhatsNewState(Defaults& defaults, std::string appVersion, bool launchedNeedingOnboarding,
                             QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      appVersion_(std::move(appVersion)),
      freshInstall_(launchedNeedingOnboarding) {}

QString WhatsNewState::version() const {
    return answerContained<QString>(kLogTag, "Showing the release note's version failed", QString(), [this] {
        return note_ ? QString::fromStdString(note_->version) : QString();
    });
}

QVariantList WhatsNewState::items() const {
    return answerContained<QVariantList>(kLogTag, "Showing the release note failed", QVariantList(),
                                         [this] { return itemsUnguarded(); });
}

QVariantList WhatsNewState::itemsUnguarded() const {
    QVariantList list;
    if (!note_) return list;
    for (const auto& item : note_->items)
        list.append(QVariantMap{{"icon", QString::fromStdString(item.icon)},
                                {"text", QString::fromStdString(item.text)}});
    return list;
}

void WhatsNewState::mainBodyAppeared() {
    runContained(kLogTag, "Reading the release note failed", [this] {
        auto note = WhatsNew::noteToShow(defaults_, appVersion_, freshInstall_);
        note_ = std::move(note);
        // Emitted even when no note came back, so a listener has to check presented().
        emit changed();
    });
}

void WhatsNewState::dismiss() {
    // A note that cannot be recorded as seen stays up.
    runContained(kLogTag, "Recording the release note as seen failed", [this] {
        WhatsNew::markSeen(defaults_);
        // The version is recorded even with no note held; a repeated dismiss stops here without
        // another changed().
        if (!note_) return;
        note_.reset();
        emit changed();
    });
}

void WhatsNewState::openChangelog() {
    runContained(kLogTag, "Opening the changelog failed",
                 [this] { emit openURLRequested(QString(WhatsNew::kChangelogURL)); });
}

}  // namespace velmora
