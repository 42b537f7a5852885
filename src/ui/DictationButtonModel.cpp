/*
 * Presents a dictation controller's state to QML as text and turns clicks into calls that start,
 * stop or cancel a dictation. The status is not cached: the getters ask the controller afresh, and
 * one change signal makes the view read them again. A counter ties transcripts to their dictation:
 * starting one and sending a message both raise it, and the transcript callback compares the
 * number it captured before it passes text on.
 */
#include "ui/DictationButtonModel.hpp"

#include <QPointer>

#include "platform/Log.hpp"
#include "speech/DictationController.hpp"

namespace velmora {

namespace {

using Kind = DictationController::Status::Kind;
using Pane = DictationController::SettingsPane;

}  // namespace

DictationButtonModel::DictationButtonModel(DictationController& controller, QObject* parent)
    : QObject(parent), controller_(controller) {
    subscription_ = controller_.observe([this] { emit changed(); });
}

DictationButtonModel::~DictationButtonModel() = default;

QString DictationButtonModel::status() const {
    switch (controller_.status().kind) {
        case Kind::Blocked:
            return QStringLiteral("blocked");
        case Kind::Idle:
            return QStringLiteral("idle");
        case Kind::Starting:
            return QStringLiteral("starting");
        case Kind::Recording:
            return QStringLiteral("recording");
    }
    return QStringLiteral("idle");
}

QString DictationButtonModel::blockedPane() const {
    const auto status = controller_.status();
    // The pane is read only for a blocked status; any other gives an empty string.
    if (status.kind != Kind::Blocked) return {};
    switch (status.pane) {
        case Pane::Microphone:
            return QStringLiteral("microphone");
        case Pane::SpeechRecognition:
            return QStringLiteral("speechRecognition");
        case Pane::KeyboardDictation:
            return QStringLiteral("keyboardDictation");
    }
    return {};
}

bool DictationButtonModel::active() const {
    return controller_.status().isActive();
}

QString DictationButtonModel::helpText() const {
    const auto status = controller_.status();
    switch (status.kind) {
        case Kind::Blocked:
            switch (status.pane) {
                case Pane::Microphone:
                    return QStringLiteral("Microphone access is off. Click to open System Settings");
                case Pane::SpeechRecognition:
                    return QStringLiteral("Speech recognition is off. Click to open System Settings");
                case Pane::KeyboardDictation:
                    return QString::fromUtf8(
                        "Turn on Dictation under System Settings \u2192 Keyboard. Click to open");
            }
            break;
        case Kind::Idle:
            // While idle, the message of the last error takes the place of the usual prompt.
            if (!controller_.lastErrorMessage().empty())
                return QString::fromStdString(controller_.lastErrorMessage());
            return QStringLiteral("Dictate your message (transcribed on this Mac)");
        case Kind::Starting:
        case Kind::Recording:
            return QStringLiteral("Stop dictating");
    }
    return {};
}

QString DictationButtonModel::merged(const QString& prefix, const QString& transcript) {
    QString out = prefix;
    // "Boost" and "the bass" give "Boost the bass"; "Boost " gets no second blank. Only a space
    // counts, so a prefix ending in a line break still gets one.
    if (!out.isEmpty() && !out.endsWith(QLatin1Char(' '))) out += QLatin1Char(' ');
    return out + transcript;
}

void DictationButtonModel::click(const QString& messageText, const QString& into) {
    // A click that fails for memory before the dictation began leaves the button as it was; one that
    // fails inside the start ends that start as failed.
    runContained("Dictation", "the dictation button's click failed", [&] {
        // Stopping leaves the generation alone, so a transcript that arrives after the stop still
        // reaches the box.
        if (controller_.status().isActive()) {
            controller_.stop();
            return;
        }
        // Raised before toggle, so that even a callback made during that call finds its own number
        // current.
        const std::uint64_t generation = ++generation_;
        QPointer<DictationButtonModel> self(this);
        // The controller calls back on the main thread, where this object is destroyed too, so the
        // guard is read without a race; a transcript after the button went away is dropped.
        controller_.toggle([self, generation, messageText, into](const std::string& transcript) {
            // The pointer is tested first because reading generation_ needs a living object. Each
            // transcript is merged with the text captured at the click, so a newer one replaces
            // the last in the box instead of being added to it.
            if (!self || self->generation_ != generation) return;
            emit self->transcriptArrived(merged(messageText, QString::fromStdString(transcript)), into);
        });
    });
}

void DictationButtonModel::cancelForSend() {
    // Raised first and outside the contained call, so earlier transcripts are dropped even if the
    // cancel fails or delivers one while it runs.
    ++generation_;
    runContained("Dictation", "cancelling the dictation failed", [&] {
        if (controller_.status().isActive()) controller_.cancel();
    });
}

}  // namespace velmora
