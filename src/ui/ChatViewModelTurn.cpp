// The chat turn's parts and the model's side of a turn: what the turn driver reads and changes.
#include "ui/ChatViewModel.hpp"
#include "ui/ChatViewModelTurnHost.hpp"

namespace velmora {

void ChatViewModel::setUpTurnParts() {
    transcript_ = new TranscriptModel(this);
    reveal_ = new StreamedReveal(s_.main, this);
    turnHost_ = std::make_unique<TurnHost>(*this);
    attachments_ = std::make_unique<ComposerAttachments>(ComposerAttachments::Services{
        s_.conversationStore, s_.logicInspector, s_.clock, [this] { return accessibilityTrusted_; }});
    driver_ = std::make_unique<ChatTurnDriver>(
        ChatTurnDriver::Services{s_.conversationStore, s_.main, s_.clock, s_.languageRecognizer, s_.defaults,
                                 *transcript_, *reveal_},
        s_.turnProviders, *turnHost_);
}

void ChatViewModel::sendMessage(const QString& text) {
    driver_->sendMessage(text.toStdString());
}

void ChatViewModel::setAgentPhase(AgentPhase phase) {
    if (phase == agentPhase_) return;
    agentPhase_ = phase;
    emit agentPhaseChanged();
}

}  // namespace velmora
