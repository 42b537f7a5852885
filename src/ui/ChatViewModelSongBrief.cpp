#include "ui/ChatViewModel.hpp"

namespace velmora {

void ChatViewModel::saveSongBrief(const QString& text) {
    // The store keeps the text trimmed of white space at both ends; a brief of white space only is
    // cleared.
    runStatePress("saving the song brief failed", [&] {
        const auto state = attachments_->saveSongBrief(text.toStdString(), currentThreadID_);
        if (state.ok || isTurnRunning()) {
            applyState(state);
        } else {
            showStoredState();
        }
        setStatusMessage(ComposerAttachments::songBriefStatus(songBrief_));
    });
}

}  // namespace velmora
