// The chat threads: loading and applying the conversation state, switching, clearing, deleting,
// and the title a new thread gets from the backend.
#include "conversation/ArtifactStore.hpp"
#include "ui/ChatViewModel.hpp"

namespace velmora {

void ChatViewModel::setThreads(const std::vector<ConversationSummary>& threads) {
    threadList_->setThreads(threads);
    projectViewsMayHaveChanged();
}

void ChatViewModel::setCurrentThread(const std::string& id, const std::string& title) {
    if (id != currentThreadID_) {
        currentThreadID_ = id;
        emit currentThreadIDChanged();
    }
    if (title != currentThreadTitle_) {
        currentThreadTitle_ = title;
        emit currentThreadTitleChanged();
    }
}

void ChatViewModel::setSongBrief(const std::string& brief) {
    if (brief == songBrief_) return;
    songBrief_ = brief;
    emit songBriefChanged();
}

void ChatViewModel::applyState(const ConversationStateResponse& state) {
    // The running turn owns the transcript until its reply arrives: a state stored meanwhile (a
    // tool's new song brief) brings only the brief, never a reload that would drop the turn's rows.
    if (isTurnRunning() && state.ok) {
        setSongBrief(state.songBrief.value_or(""));
        return;
    }
    applyWholeState(state);
}

void ChatViewModel::applyWholeState(const ConversationStateResponse& state) {
    // The store's answer when memory ran out is no thread's state: the window keeps what it shows,
    // and the status line tells when the chats cannot be saved.
    if (!state.ok) {
        setStatusMessage(statusMessage_);
        return;
    }
    setCurrentThread(state.currentThreadID, state.currentThreadTitle);
    setThreads(state.threads);
    setChatLanguage(chatLanguageOf(state.entries, s_.languageRecognizer));
    setSongBrief(state.songBrief.value_or(""));
    setPendingCaptureCount(capturesToShow(state));
    if (reveal_->interrupt()) {
        setIsBusy(false);
        setStatusMessage(kReady);
    }
    // The entries replace the transcript's, the live tool-call groups go, and the rows are rebuilt.
    transcript_->applyEntries(state.entries);
    // Threads or entries this version cannot read stay in the file as they are; the user is told
    // once. Either way the status tells when the store could not save.
    if (auto notice = s_.conversationStore.takeUnreadableNotice()) {
        tellStoreNotice(*notice);
    } else {
        setStatusMessage(statusMessage_);
    }
}

void ChatViewModel::applyAnswer(const ConversationStateResponse& state) {
    if (state.ok) {
        applyWholeState(state);
    } else {
        showStoredState();
    }
}

void ChatViewModel::showStoredState() {
    runContained(kLogTag, "showing the stored chats again failed", [this] {
        applyWholeState(s_.conversationStore.conversationState(
            currentThreadID_.empty() ? std::nullopt : std::optional<std::string>(currentThreadID_)));
    });
}

void ChatViewModel::loadConversations() {
    runStatePress("loading the chats failed", [this] {
        applyWholeState(s_.conversationStore.conversationState(std::nullopt));
        detectLogicProject();
        setNavigation(NavigationState::projectPage(detectedProjectName_));
        loadProjectData();
    });
}

void ChatViewModel::switchConversation(const QString& threadID) {
    runStatePress("switching the chat failed", [&] { switchConversation(threadID.toStdString()); });
}

void ChatViewModel::switchConversation(const std::string& threadID) {
    transcript_->clearTurnToolGroups();
    transcript_->resetExpansion();
    applyWholeState(s_.conversationStore.conversationState(threadID));
}

void ChatViewModel::clearConversation() {
    // A throw shows the stored chat again, and the status line says what became of it: cleared, or
    // what it said before.
    std::string statusBefore;
    runOrFail(
        kLogTag, "clearing the chat failed",
        [&] {
            statusBefore = statusMessage_;
            setStatusMessage("Clearing this chat...");
            applyAnswer(s_.conversationStore.clearThread(currentThreadID_));
            setStatusMessage("Cleared.");
        },
        [&](std::exception_ptr) {
            showStoredState();
            if (entries().empty()) {
                setStatusMessage("Cleared.");
            } else if (!statusBefore.empty()) {
                setStatusMessage(statusBefore);
            }
        });
}

std::string ChatViewModel::deleteConfirmationMessage(const std::string& title) {
    return "Delete \"" + title + "\"?";
}

void ChatViewModel::requestDeleteThread(const QString& threadID) {
    runStatePress("deleting a chat failed", [&] {
        auto id = threadID.toStdString();
        std::string title = "this chat";
        for (const auto& thread : threads()) {
            if (thread.threadID == id) {
                title = thread.title;
                break;
            }
        }
        if (confirmDelete && confirmDelete(deleteConfirmationMessage(title), "This can't be undone."))
            deleteThread(id);
    });
}

void ChatViewModel::deleteThread(const std::string& threadID) {
    std::optional<std::string> project;
    for (const auto& thread : threads()) {
        if (thread.threadID == threadID) {
            project = thread.projectName;
            break;
        }
    }
    if (!project) project = currentProjectName();
    const bool wasCurrent = threadID == currentThreadID_;
    // The images go only once the chat is gone from the file: a chat whose removal was not saved
    // comes back with the next start, and keeps its images.
    bool removalSaved = false;
    applyAnswer(s_.conversationStore.deleteThread(threadID, &removalSaved));
    if (removalSaved) ArtifactStore::deleteArtifacts(threadID);
    if (wasCurrent) setNavigation(NavigationState::projectPage(project));
}

void ChatViewModel::generateTitle(const std::string& threadID, const std::string& userMessage,
                                  const std::string& assistantReply) {
    std::weak_ptr<bool> alive = alive_;
    auto& backend = s_.backendChatService;
    auto& main = s_.main;
    auto job = [this, alive, &backend, &main, threadID, userMessage, assistantReply] {
        auto reply = backend.generateTitle(userMessage, assistantReply);
        std::string title = reply.ok() ? reply.value() : std::string();
        main.post([this, alive, threadID, title] {
            if (!alive.lock() || title.empty()) return;
            s_.conversationStore.updateTitle(threadID, title);
            // The store's stand-in for a state it could not read lists no chats: the list stays.
            if (auto state = s_.conversationStore.conversationState(currentThreadID_); state.ok)
                setThreads(std::move(state.threads));
            if (threadID == currentThreadID_) setCurrentThread(currentThreadID_, title);
        });
    };
    if (s_.runInBackground) {
        s_.runInBackground(std::move(job));
    } else {
        job();
    }
}

}  // namespace velmora
