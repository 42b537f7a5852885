#pragma once

#include <QObject>
#include <QString>
#include <cstdint>

#include "platform/Subscription.hpp"

namespace velmora {

class DictationController;

// The microphone button's side of the window's dictation controller, for the composer's QML: the
// status as text, the help text the button shows, the click with the rule that merges a transcript
// into what the user already typed, and the composer's cancel on send. Every transcript carries the
// generation of its dictation; one that arrives after the message was sent, after a cancel, or after
// a newer dictation began is dropped, so a late result never refills the box. Lives on the GUI
// thread with the controller, which must outlive it.
class DictationButtonModel : public QObject {
    Q_OBJECT
    // "blocked", "idle", "starting" or "recording".
    Q_PROPERTY(QString status READ status NOTIFY changed)
    // For "blocked": "microphone", "speechRecognition" or "keyboardDictation"; empty otherwise.
    Q_PROPERTY(QString blockedPane READ blockedPane NOTIFY changed)
    // Starting or recording.
    Q_PROPERTY(bool active READ active NOTIFY changed)
    Q_PROPERTY(QString helpText READ helpText NOTIFY changed)

  public:
    explicit DictationButtonModel(DictationController& controller, QObject* parent = nullptr);
    ~DictationButtonModel() override;

    QString status() const;
    QString blockedPane() const;
    bool active() const;
    QString helpText() const;

    // The click: stops an active dictation; otherwise starts one (or opens a blocked pane) whose
    // transcripts follow `messageText` after at most one added blank. `into` names the box the
    // dictation was started from; its transcripts carry it.
    Q_INVOKABLE void click(const QString& messageText, const QString& into = QString());
    // The message is being sent: an active dictation is cancelled and nothing of any earlier
    // dictation reaches the box any more.
    Q_INVOKABLE void cancelForSend();

    // The text the box holds after a transcript: the typed prefix, one blank unless it is empty or
    // already ends with one, then the transcript.
    static QString merged(const QString& prefix, const QString& transcript);

  signals:
    void changed();
    // The whole new text of the box named `into` when the dictation was started.
    void transcriptArrived(const QString& messageText, const QString& into);

  private:
    DictationController& controller_;
    Subscription subscription_;
    std::uint64_t generation_ = 0;
};

}  // namespace velmora
