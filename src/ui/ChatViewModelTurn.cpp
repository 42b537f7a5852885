// The chat turn's parts and the model's side of a turn: what the turn driver reads and changes.
#include <QJsonDocument>
#include <variant>

#include "ui/ChatViewModel.hpp"
#include "ui/ChatViewModelTurnHost.hpp"

namespace velmora {

// Builds the parts of a turn in the order of their dependencies. The driver is handed the
// transcript, the reveal and the turn host by dereferencing their pointers, so all three must
// exist before it is made. The transcript, the reveal and the report sender get this model as
// their QObject parent, while the host, the attachments and the driver are held by unique
// pointers.
void ChatViewModel::setUpTurnParts() {
    transcript_ = new TranscriptModel(this);
    reveal_ = new StreamedReveal(s_.main, this);
    connect(reveal_, &StreamedReveal::streamingTextChanged, this, &ChatViewModel::streamingTextChanged);
    // A turn ends when its reply starts to show or the busy state ends without one: an install
    // pressed meanwhile starts then.
    connect(reveal_, &StreamedReveal::streamingTextChanged, this, [this] { startWaitingStereoOutInstall(); });
    connect(this, &ChatViewModel::isBusyChanged, this, [this] { startWaitingStereoOutInstall(); });
    turnHost_ = std::make_unique<TurnHost>(*this);
    // The accessibility flag goes in as a function, so a call reads the value of that moment and
    // not the one at set-up.
    attachments_ = std::make_unique<ComposerAttachments>(ComposerAttachments::Services{
        s_.conversationStore, s_.logicInspector, s_.clock, [this] { return accessibilityTrusted_; }});
    driver_ = std::make_unique<ChatTurnDriver>(
        ChatTurnDriver::Services{s_.conversationStore, s_.main, s_.clock, s_.languageRecognizer, s_.defaults,
                                 *transcript_, *reveal_},
        s_.turnProviders, *turnHost_);
    // The quick replies follow the transcript, the busy state and the user's dismissal.
    connect(transcript_, &QAbstractItemModel::modelReset, this, [this] { refreshLatestOptions(); });
    // The transcript can change by a reset, by rows coming or going, or by data changing in place.
    // Each has its own signal, so a missing connection would leave old quick replies showing after
    // that kind of change.
    connect(transcript_, &QAbstractItemModel::rowsInserted, this, [this] { refreshLatestOptions(); });
    connect(transcript_, &QAbstractItemModel::rowsRemoved, this, [this] { refreshLatestOptions(); });
    connect(transcript_, &QAbstractItemModel::dataChanged, this, [this] { refreshLatestOptions(); });
    connect(this, &ChatViewModel::isBusyChanged, this, &ChatViewModel::refreshLatestOptions);
    connect(this, &ChatViewModel::dismissedOptionsForChanged, this, &ChatViewModel::refreshLatestOptions);
    // The current thread and its entries are read through functions when the sender asks for them,
    // since both change after set-up.
    problemReports_ = new ProblemReportSender(
        ProblemReportSender::Services{
            s_.main,
            [&backend = s_.backendChatService](const ProblemReport& report) { return report.send(backend); },
            s_.runInBackground, [this] { return currentThreadID_; }, [this] { return entries(); }},
        this);
}

void ChatViewModel::sendMessage(const QString& text) {
    // The driver ends a send that throws through its failure path; a throw before it (the text's
    // copy) sends nothing.
    runContained(kLogTag, "sending a message failed", [&] { driver_->sendMessage(text.toStdString()); });
}

QString ChatViewModel::streamingText() const {
    return reveal_->streamingTextForView();
}

bool ChatViewModel::isStreaming() const {
    return reveal_->revealing();
}

namespace {

// Searches the rows in order and gives the entry itself, not a copy, so the pointer must not be
// kept past a change of the transcript. A row with this id that holds something other than a
// conversation entry does not match, and the result is then null.
const ConversationEntry* entryForRow(const TranscriptModel& transcript, const QString& itemId) {
    const std::string id = itemId.toStdString();
    for (const auto& item : transcript.transcriptItems())
        if (const auto* entry = std::get_if<ConversationEntry>(&item.value); entry && item.id() == id)
            return entry;
    return nullptr;
}

}  // namespace

// The plan is encoded to JSON text and parsed again by Qt, which turns it into nested variant maps
// and lists. An unknown row, a row without a plan and a failure all give the same null variant.
QVariant ChatViewModel::planFor(const QString& itemId) const {
    return answerContained(kLogTag, "reading a row's plan failed", QVariant::fromValue(nullptr), [&] {
        const auto* entry = entryForRow(*transcript_, itemId);
        if (!entry || !entry->plan) return QVariant::fromValue(nullptr);
        const std::string encoded = entry->plan->encode().dump();
        return QJsonDocument::fromJson(QByteArray::fromStdString(encoded)).toVariant();
    });
}

bool ChatViewModel::isAwaitingPlanAnswer(const QString& itemId) const {
    return answerContained(kLogTag, "reading a row's plan failed", false, [&] {
        const auto* entry = entryForRow(*transcript_, itemId);
        // A busy model gives false whatever the entry holds; otherwise the overload that takes an
        // entry decides.
        return entry && !isBusy() && isAwaitingPlanAnswer(*entry);
    });
}

void ChatViewModel::reportMessage(const QString& itemId) {
    runContained(kLogTag, "reporting a message failed", [&] {
        const auto* entry = entryForRow(*transcript_, itemId);
        if (!entry || entry->role != ConversationRole::assistant) return;
        // The entry is set before the signal goes out, because a directly connected slot runs
        // inside the emit and may already need it.
        problemReports_->setReportingEntry(*entry);
        emit reportRequested(itemId);
    });
}

void ChatViewModel::setAgentPhase(AgentPhase phase) {
    if (phase == agentPhase_) return;
    // Stored before the signal, so that a slot reading the phase gets the new one.
    agentPhase_ = phase;
    emit agentPhaseChanged();
}

}  // namespace velmora
