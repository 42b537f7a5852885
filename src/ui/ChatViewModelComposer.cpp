// The composer's side of the chat view model: attached images, the stop request, the chat mode,
// and the quick replies and web addresses the chat pane offers.
#include "support/Preferences.hpp"
#include "ui/ChatViewModel.hpp"
#include "ui/WebLink.hpp"

namespace velmora {

void ChatViewModel::acceptDroppedImage(std::string_view data, std::string_view fileExtension) {
    const auto outcome = attachments_->acceptDroppedImage(data, fileExtension, currentThreadID_);
    // An image the store could not write down (its writes refused) is not counted: the status line
    // tells that the chats cannot be saved.
    if (outcome.queued && !s_.conversationStore.saveFailure())
        setPendingCaptureCount(pendingCaptureCount_ + 1);
    setStatusMessage(outcome.statusMessage);
}

void ChatViewModel::acceptDroppedImage(const QVariant& data, const QString& fileExtension) {
    // The composer hands the bytes over as they came from its reader (a byte array, or a script
    // ArrayBuffer on the way back from the view).
    runContained(kLogTag, "attaching an image failed", [&] {
        const QByteArray bytes = data.toByteArray();
        const QByteArray extension = fileExtension.toUtf8();
        acceptDroppedImage(
            std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
            std::string_view(extension.constData(), static_cast<std::size_t>(extension.size())));
    });
}

void ChatViewModel::reportDropFailure(const QString& reason) {
    runContained(kLogTag, "telling of a refused drop failed",
                 [&] { setStatusMessage("Drop failed: " + reason.toStdString()); });
}

void ChatViewModel::clearPendingCaptures() {
    runContained(kLogTag, "clearing the attached images failed", [this] {
        const auto status = attachments_->clearPendingCaptures(currentThreadID_);
        // Images the store could not write off stay counted, as acceptDroppedImage does.
        if (!s_.conversationStore.saveFailure()) setPendingCaptureCount(0);
        setStatusMessage(status);
    });
}

void ChatViewModel::postCancelTurn() {
    runContained(kLogTag, "asking the turn to stop failed", [this] {
        if (s_.notifications) {
            s_.notifications->post(kCancelNotification);
        } else {
            handleCancel();
        }
    });
}

QString ChatViewModel::chatModeValue() const {
    runContained(kLogTag, "reading the chat mode failed", [this] {
        chatModeAnswered_ =
            QString::fromLatin1(ChatModePreferences::rawValue(ChatModePreferences::mode(s_.defaults)));
    });
    return chatModeAnswered_;
}

void ChatViewModel::setChatModeValue(const QString& mode) {
    // Only the two modes are stored; choosing the current one writes it again.
    runContained(kLogTag, "choosing the chat mode failed", [&] {
        const auto chosen =
            mode == QLatin1String(ChatModePreferences::rawValue(ChatModePreferences::Mode::readOnly))
                ? ChatModePreferences::Mode::readOnly
                : ChatModePreferences::Mode::full;
        const QString before = chatModeValue();
        s_.defaults.set(ChatModePreferences::kKey, std::string(ChatModePreferences::rawValue(chosen)));
        if (chatModeValue() != before) emit chatModeChanged();
    });
}

QVariantList ChatViewModel::latestOptionList() const {
    QVariantList list;
    for (const auto& option : latestOptions()) {
        QVariantMap map{{"label", QString::fromStdString(option.label)},
                        {"detail", QString::fromStdString(option.detail)}};
        // Only an option that has an address carries one (an empty one included).
        if (option.url) map["url"] = QString::fromStdString(*option.url);
        list.push_back(map);
    }
    return list;
}

void ChatViewModel::refreshLatestOptions() {
    auto options = latestOptionList();
    if (options == lastOptions_) return;
    lastOptions_ = std::move(options);
    emit latestOptionsChanged();
}

bool ChatViewModel::openWebAddress(const QString& address) {
    return answerContained(kLogTag, "opening a web address failed", false, [&] {
        const auto openable = WebLink::openableAddress(address.toStdString());
        if (!openable) return false;
        return s_.workspace.openURL(*openable);
    });
}

}  // namespace velmora
