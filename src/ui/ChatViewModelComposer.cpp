// The composer's side of the chat view model: attached images, the stop request, the chat mode,
// and the quick replies and web addresses the chat pane offers.
#include <algorithm>
#include <filesystem>

#include "base/ScopeExit.hpp"
#include "support/Preferences.hpp"
#include "ui/ChatViewModel.hpp"
#include "ui/WebLink.hpp"

namespace velmora {

namespace {

// Hands the job `make` gives to the window's thread from an attachment job; memory that runs out once
// does not lose it, so what waits on the window's thread for it is not left waiting.
template <typename Make>
void handToWindow(MainExecutor& main, const Make& make, const char* what) {
    runOrFail(
        ChatViewModel::kLogTag, what, [&] { main.post(make()); },
        [&](std::exception_ptr) { runContained(ChatViewModel::kLogTag, what, [&] { main.post(make()); }); });
}

}  // namespace

void ChatViewModel::acceptDroppedImage(std::string_view data, std::string_view fileExtension) {
    if (!s_.runAttachmentJob) {
        const auto outcome = attachments_->acceptDroppedImage(data, fileExtension, currentThreadID_);
        // An image the store could not write down (its writes refused) is not counted: the status
        // line tells that the chats cannot be saved.
        if (outcome.queued && !s_.conversationStore.saveFailure())
            setPendingCaptureCount(pendingCaptureCount_ + 1);
        setStatusMessage(outcome.statusMessage);
        return;
    }
    // The file's write, the Logic snapshot and the store's append take the window's thread for long
    // when many images come at once (a drop of a whole folder): they run on the attachment jobs, in
    // the order the images came, each on the thread that was shown when it came. Its outcome comes
    // back here to be shown.
    std::string fileName = ComposerAttachments::dropFileName(fileExtension);
    imagesOnTheirWay_.push_back({currentThreadID_, fileName});
    ScopeExit notHandedOver([this] { imagesOnTheirWay_.pop_back(); });
    const std::shared_ptr<WaitingImages> waiting = waitingImages_;
    {
        std::lock_guard lock(waiting->mutex);
        waiting->images.push_back({std::string(data), fileName, currentThreadID_, accessibilityTrusted_});
    }
    std::weak_ptr<bool> alive = alive_;
    try {
        s_.runAttachmentJob([this, alive, waiting, &main = s_.main, &attachments = *attachments_] {
            saveWaitingImages(*waiting, attachments, main, this, alive);
        });
    } catch (...) {
        // Not handed over: taken back, unless an earlier job already took it (it lands then).
        std::lock_guard lock(waiting->mutex);
        const auto own = std::find_if(waiting->images.begin(), waiting->images.end(),
                                      [&](const WaitingImage& image) { return image.fileName == fileName; });
        if (own != waiting->images.end()) {
            waiting->images.erase(own);
        } else {
            notHandedOver.release();
        }
        throw;
    }
    notHandedOver.release();
}

void ChatViewModel::saveWaitingImages(WaitingImages& waiting, ComposerAttachments& attachments,
                                      MainExecutor& main, ChatViewModel* model,
                                      const std::weak_ptr<bool>& alive) {
    std::vector<WaitingImage> taken;
    {
        std::lock_guard lock(waiting.mutex);
        taken.swap(waiting.images);
    }
    // Every image taken lands on the window's thread, as failed when a throw lost its outcome.
    std::size_t handedBack = 0;
    const auto handBack = [&](const ComposerAttachments::DropOutcome& outcome) {
        handToWindow(
            main,
            [&] {
                return std::function<void()>([model, alive, outcome] {
                    if (alive.lock()) model->imageLanded(outcome);
                });
            },
            "handing back a saved image failed");
        ++handedBack;
    };
    const auto failed = [](std::exception_ptr error) {
        return ComposerAttachments::DropOutcome{false, "Drop failed: " + describeFailure(error)};
    };
    runOrFail(
        kLogTag, "saving dropped images failed",
        [&] {
            std::vector<ComposerAttachments::DropOutcome> outcomes(taken.size());
            // Each run of images dropped on one thread: every file saved with its own Logic snapshot,
            // in order, then their records queued with one write of the store.
            for (std::size_t from = 0; from < taken.size();) {
                std::size_t to = from;
                while (to < taken.size() && taken[to].threadID == taken[from].threadID) ++to;
                std::vector<CaptureMetadata> captures;
                std::vector<std::size_t> queued;
                for (std::size_t i = from; i < to; ++i) {
                    runOrFail(
                        kLogTag, "saving a dropped image failed",
                        [&] {
                            auto prepared = attachments.prepareDroppedImage(taken[i].bytes, taken[i].fileName,
                                                                            taken[i].readAccessibility);
                            if (!prepared.capture) {
                                outcomes[i] = {false, std::move(prepared.failure)};
                                return;
                            }
                            captures.push_back(std::move(*prepared.capture));
                            queued.push_back(i);
                            outcomes[i] = {true, "Attached image."};
                        },
                        [&](std::exception_ptr error) { outcomes[i] = failed(error); });
                }
                if (!captures.empty())
                    runOrFail(
                        kLogTag, "queueing dropped images failed",
                        [&] { attachments.queueDroppedImages(captures, taken[from].threadID); },
                        [&](std::exception_ptr error) {
                            for (const auto i : queued) outcomes[i] = failed(error);
                        });
                from = to;
            }
            for (const auto& outcome : outcomes) handBack(outcome);
        },
        [&](std::exception_ptr error) {
            ComposerAttachments::DropOutcome outcome{false, "Drop failed: "};
            runContained(kLogTag, "describing a failed drop failed", [&] { outcome = failed(error); });
            while (handedBack < taken.size()) handBack(outcome);
        });
}

void ChatViewModel::imageLanded(const ComposerAttachments::DropOutcome& outcome) {
    runContained(kLogTag, "showing a saved image failed", [&] {
        if (imagesOnTheirWay_.empty()) return;
        const std::string threadID = std::move(imagesOnTheirWay_.front().threadID);
        imagesOnTheirWay_.pop_front();
        // The count is the shown thread's: an image queued on another one counts when that thread is
        // shown again. An image the store could not write down is not counted.
        if (outcome.queued && threadID == currentThreadID_ && !s_.conversationStore.saveFailure())
            setPendingCaptureCount(pendingCaptureCount_ + 1);
        setStatusMessage(outcome.statusMessage);
    });
}

std::int64_t ChatViewModel::imagesOnTheirWayTo(const std::string& threadID) const {
    return std::count_if(imagesOnTheirWay_.begin(), imagesOnTheirWay_.end(),
                         [&](const ImageOnItsWay& image) { return image.threadID == threadID; });
}

void ChatViewModel::afterImagesLand(std::function<void()> then) {
    if (imagesOnTheirWay_.empty() || !s_.runAttachmentJob) {
        then();
        return;
    }
    // The jobs run in order and each hands its outcome back before the next starts: what this job
    // hands back comes after every image handed over before it.
    std::weak_ptr<bool> alive = alive_;
    s_.runAttachmentJob([alive, &main = s_.main, then = std::move(then)] {
        handToWindow(
            main,
            [&] {
                return std::function<void()>([alive, then] {
                    if (alive.lock()) then();
                });
            },
            "handing back a waiting press failed");
    });
}

std::int64_t ChatViewModel::capturesToShow(const ConversationStateResponse& state) {
    const auto onItsWay = [&](const ImageOnItsWay& image) { return image.threadID == state.currentThreadID; };
    if (std::none_of(imagesOnTheirWay_.begin(), imagesOnTheirWay_.end(), onItsWay))
        return state.pendingCaptureCount;
    std::int64_t count = 0;
    for (const auto& capture : s_.conversationStore.pendingCaptures(state.currentThreadID)) {
        const std::string name =
            capture.filePath ? std::filesystem::path(*capture.filePath).filename().string() : std::string();
        const bool landing =
            std::any_of(imagesOnTheirWay_.begin(), imagesOnTheirWay_.end(),
                        [&](const auto& image) { return onItsWay(image) && image.fileName == name; });
        if (!landing) ++count;
    }
    return count;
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
    // Removes the images dropped on this chat before the press, those still on their way included.
    runContained(kLogTag, "clearing the attached images failed", [this] {
        auto clear = [this, threadID = currentThreadID_] {
            runContained(kLogTag, "clearing the attached images failed", [&] {
                const auto status = attachments_->clearPendingCaptures(threadID);
                // Images the store could not write off stay counted, as acceptDroppedImage does.
                if (threadID == currentThreadID_ && !s_.conversationStore.saveFailure())
                    setPendingCaptureCount(0);
                setStatusMessage(status);
            });
        };
        if (imagesOnTheirWayTo(currentThreadID_) == 0) {
            clear();
        } else {
            afterImagesLand(std::move(clear));
        }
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
