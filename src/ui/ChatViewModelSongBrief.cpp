#include "ui/ChatViewModel.hpp"

namespace velmora {

void ChatViewModel::saveSongBrief(const QString& text) {
    // The store keeps the text untrimmed; a brief of blanks only is cleared.
    applyState(attachments_->saveSongBrief(text.toStdString(), currentThreadID_));
    setStatusMessage(ComposerAttachments::songBriefStatus(songBrief_));
}

}  // namespace velmora
