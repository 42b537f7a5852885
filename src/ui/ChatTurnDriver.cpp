#include "ui/ChatTurnDriver.hpp"

#include <new>
#include <utility>
#include <variant>

#include "base/Overloaded.hpp"
#include "base/RandomId.hpp"
#include "base/ScopeExit.hpp"
#include "base/Text.hpp"
#include "base/Time.hpp"
#include "chat/ChatResponseComposer.hpp"
#include "conversation/ChatStrings.hpp"
#include "platform/Log.hpp"
#include "support/Preferences.hpp"
#include "ui/AnalysisSnapshotBlock.hpp"

namespace velmora {

// What the event loop keeps of one turn from the moment of sending.
struct ChatTurnDriver::Turn {
    ChatRequest request;
    std::string sentThreadID;
    bool capturesWent = false;
    bool sawFinalResponse = false;
    std::optional<std::string> lastError;
};

ChatTurnDriver::ChatTurnDriver(Services services, Providers providers, ChatTurnHost& host)
    : s_(services), p_(std::move(providers)), host_(host), self_(std::make_shared<ChatTurnDriver*>(this)) {
    s_.reveal.onFinished = [this] { leaveBusy(); };
    s_.transcript.setClock(&s_.clock);
}

ChatTurnDriver::~ChatTurnDriver() {
    *self_ = nullptr;
    s_.reveal.onFinished = nullptr;
}

std::string ChatTurnDriver::liveCaptureNote(const PassiveCaptureLiveState& live) {
    if (!live.startBar) return "capturing";
    if (live.currentBar && *live.startBar < *live.currentBar)
        return "bars " + std::to_string(*live.startBar) + "\u2013" + std::to_string(*live.currentBar) +
               " \u00b7 capturing";
    return "bar " + std::to_string(*live.startBar) + " \u00b7 capturing";
}

std::string ChatTurnDriver::outdatedReply(const VersionFacts& facts) {
    return "Velmora " + facts.running +
           " is out of date. Choose Velmora, then Check for Updates in the menu bar to install " +
           facts.latest + ", then send that again.";
}

ChatRequest ChatTurnDriver::makeRequest(const std::string& text, const std::string& threadID,
                                        std::string snapshot, std::int64_t pendingCaptureCount,
                                        ChatModePreferences::Mode chatMode) {
    ChatRequest request;
    request.message = text;
    if (!snapshot.empty()) request.analysisSnapshot = std::move(snapshot);
    request.threadID = threadID;
    if (pendingCaptureCount > 0) request.includePendingCaptures = true;
    request.modelTier = ModelTier::standard;
    request.chatMode = chatMode;
    return request;
}

void ChatTurnDriver::sendMessage(const std::string& text) {
    if (host_.isBusy()) return;
    // A step that throws before a turn runs (memory, no thread to be had) answers as a failed turn
    // does: the busy state ends, and the message stays, once, with the failed turn's reply. A local
    // answer that was stored is only shown again: it is the message's reply.
    Sent sent;
    runOrFail(
        "ChatTurnDriver", "sending a message failed", [&] { send(text, sent); },
        [&](std::exception_ptr error) {
            if (sent.answeredLocally) {
                if (auto state = s_.store.conversationState(sent.threadID); state.ok) host_.applyState(state);
                return;
            }
            // A message from a song's page belongs to a chat of that song: when none was made before
            // the throw (the window still shows the page), one is made now; without one the message
            // is stored nowhere, never in the chat the window had open (which may be another song's).
            if (sent.threadID.empty())
                if (auto page = host_.projectPage()) {
                    const ConversationStateResponse state = s_.store.createThread(*page);
                    if (!state.ok) return;
                    sent.threadID = state.currentThreadID;
                    host_.applyState(state);
                }
            answerUnstartedTurn(text, sent.userStored, error,
                                sent.threadID.empty() ? host_.currentThreadID() : sent.threadID);
            // The window leaves the page for the message's chat, when the throw came before it did.
            if (!sent.threadID.empty() && host_.projectPage() && host_.currentThreadID() == sent.threadID)
                host_.showChat(sent.threadID);
        });
}

void ChatTurnDriver::send(const std::string& text, Sent& sent) {
    if (text::trim(text).empty()) return;

    if (auto language = detectChatLanguage(text, s_.languages); language && *language != host_.chatLanguage())
        host_.setChatLanguage(*language);

    if (auto project = host_.projectPage()) {
        const ConversationStateResponse state = s_.store.createThread(*project);
        // The store's answer when memory ran out names no thread: the send ends as failed.
        if (!state.ok) throw std::bad_alloc();
        sent.threadID = state.currentThreadID;
        host_.applyState(state);
        host_.showChat(state.currentThreadID);
    }

    if (p_.versionFacts) {
        if (auto facts = p_.versionFacts(); facts && facts->belowMinimum) {
            answerLocally(text, outdatedReply(*facts), sent);
            return;
        }
    }
    if (!host_.refreshLogicRunning()) {
        answerLocally(text, ChatStrings{host_.chatLanguage()}[ChatStrings::Key::logicNotOpenReply], sent);
        return;
    }
    // From here on the window is busy until the turn answers; the turn stores the message.
    startTurn(text);
}

void ChatTurnDriver::startTurn(const std::string& text) {
    host_.setBusy(true);
    if (host_.agentPhase() != AgentPhase::thinking) host_.setAgentPhase(AgentPhase::thinking);
    host_.setStatusMessage(kThinking);
    s_.transcript.clearTurnToolGroups();
    host_.countSentMessage();

    const std::string threadID = host_.currentThreadID();
    ConversationEntry user;
    user.timestamp = Timestamp::now(s_.clock);
    user.role = ConversationRole::user;
    user.content = text;
    if (auto live = host_.passiveCaptureLive()) {
        user.captureNote = liveCaptureNote(*live);
    } else if (ChatOrchestrator* orchestrator = p_.orchestrator ? p_.orchestrator() : nullptr) {
        user.captureNote = orchestrator->captureNoteForNextMessage(threadID);
    }
    s_.transcript.appendEntry(std::move(user));

    s_.transcript.clearTurnToolGroups();
    s_.transcript.setActiveCallID(std::nullopt);
    s_.transcript.rebuildTranscriptFromEntries();
    s_.transcript.appendThinking(RandomId::uuid());

    // Images dropped on this chat before the press that are still being saved go with the message:
    // they count as attached, and the agent gets the message once they are queued.
    const std::int64_t onTheirWay = host_.imagesOnTheirWayTo(threadID);
    const std::int64_t attached = host_.pendingCaptureCount() + onTheirWay;
    auto turn = std::make_shared<Turn>();
    turn->request = makeRequest(text, threadID, AnalysisSnapshotBlock::make(host_.trackAnalysisStates()),
                                attached, ChatModePreferences::mode(s_.defaults));
    turn->capturesWent = attached > 0;
    turn->sentThreadID = threadID;

    ChatOrchestrator* orchestrator = p_.orchestrator ? p_.orchestrator() : nullptr;
    if (!orchestrator) {
        handleStreamEnd(turn);
        return;
    }
    // The orchestrator reports on its own thread; each report is queued to the GUI thread, in order,
    // and dropped when the driver is gone by then.
    std::weak_ptr<ChatTurnDriver*> weak = self_;
    MainExecutor& main = s_.main;
    auto deliver = [weak, &main, turn](std::function<void(ChatTurnDriver&)> step) {
        main.post([weak, step = std::move(step)] {
            // An event that cannot be shown is dropped; the reply and the stream's end still end the turn.
            runContained("ChatTurnDriver", "showing a turn's event failed", [&] {
                if (auto self = weak.lock(); self && *self) step(**self);
            });
        });
    };
    ChatOrchestrator::TurnObserver observer;
    observer.onEvent = [deliver, turn](const AgentEvent& event) {
        deliver([turn, event](ChatTurnDriver& driver) {
            // The reply ends the turn: one that could not be taken in (memory running out) is taken
            // in once more before the stream's end would report it missing.
            const bool final = std::holds_alternative<AgentEvent::FinalResponse>(event.value);
            runOrFail(
                "ChatTurnDriver", "showing a turn's event failed", [&] { driver.handle(turn, event); },
                [&](std::exception_ptr) {
                    if (final && !turn->sawFinalResponse) driver.handle(turn, event);
                });
        });
    };
    observer.onFinished = [deliver, turn] {
        deliver([turn](ChatTurnDriver& driver) { driver.handleStreamEnd(turn); });
    };
    if (onTheirWay == 0) {
        orchestrator->handleChatStreaming(turn->request, std::move(observer));
        return;
    }
    // The window already shows the message as sent, on the chat it was sent from; the agent gets
    // it once the images are queued, whichever chat shows by then.
    host_.afterImagesLand([weak, turn, text, observer = std::move(observer)]() mutable {
        auto self = weak.lock();
        if (!self || !*self) return;
        ChatTurnDriver& driver = **self;
        runOrFail(
            "ChatTurnDriver", "starting a turn failed",
            [&] {
                ChatOrchestrator* orchestrator = driver.p_.orchestrator ? driver.p_.orchestrator() : nullptr;
                if (!orchestrator) {
                    driver.handleStreamEnd(turn);
                    return;
                }
                orchestrator->handleChatStreaming(turn->request, std::move(observer));
                // A stop pressed while the message waited reaches the turn now that it runs.
                if (driver.host_.isBusy() && driver.host_.isStopping()) orchestrator->cancelCurrentTurn();
            },
            [&](std::exception_ptr error) {
                driver.answerUnstartedTurn(text, false, error, turn->sentThreadID);
            });
    });
}

void ChatTurnDriver::answerUnstartedTurn(const std::string& text, bool userStored, std::exception_ptr error,
                                         const std::string& threadID) {
    // Whatever happens here, the window does not stay busy without a reply on its way.
    ScopeExit notBusy([this] {
        runContained("ChatTurnDriver", "ending the busy state failed", [this] {
            if (!s_.reveal.revealing() && host_.isBusy()) host_.setBusy(false);
        });
    });
    auto turn = std::make_shared<Turn>();
    turn->sentThreadID = threadID;
    const std::string description = describeFailure(error);
    const std::string reply = ChatResponseComposer::makeFallbackAssistantReply(description);
    // No turn ran, so no reply was stored, nor the message unless the window answered it itself.
    if (!userStored) s_.store.append(ConversationRole::user, text, turn->sentThreadID);
    s_.store.append(ConversationRole::assistant, reply, turn->sentThreadID);
    const ConversationStateResponse state = s_.store.conversationState(turn->sentThreadID);
    ChatResponse response;
    response.assistantMessage = reply;
    response.activitySummary = ChatResponseComposer::makeActivitySummary({});
    response.threadID = state.ok ? state.currentThreadID : turn->sentThreadID;
    response.threadTitle = state.currentThreadTitle;
    response.availableThreads = state.threads;
    response.requestCount = 1;
    // The reply is revealed as a turn's is, with the window busy until the reveal ends: a throw
    // before the turn began left it idle, and a reveal running behind the next send would end that
    // send's busy state when it finishes, while its turn still runs.
    if (!host_.isBusy()) host_.setBusy(true);
    handle(turn, {AgentEvent::Error{description}});
    handle(turn, {AgentEvent::FinalResponse{response}});
}

void ChatTurnDriver::answerLocally(const std::string& userText, const std::string& reply, Sent& sent) {
    host_.countSentMessage();
    sent.threadID = host_.currentThreadID();
    // A message or an answer the store could not add for lack of memory is answered by the failure
    // path: neither is left alone in the thread.
    sent.userStored = s_.store.append(ConversationRole::user, userText, sent.threadID);
    if (!sent.userStored) throw std::bad_alloc();
    if (!s_.store.append(ConversationRole::assistant, reply, sent.threadID)) throw std::bad_alloc();
    sent.answeredLocally = true;
    // The store's stand-in for a state it could not read is no thread's: shown again by the failure
    // path instead.
    const ConversationStateResponse state = s_.store.conversationState(sent.threadID);
    if (!state.ok) throw std::bad_alloc();
    host_.applyState(state);
}

void ChatTurnDriver::handle(const std::shared_ptr<Turn>& turn, const AgentEvent& event) {
    if (host_.currentThreadID() != turn->sentThreadID) {
        // The user moved to another thread: only the reply matters, and it stays in its own thread.
        const auto* final = std::get_if<AgentEvent::FinalResponse>(&event.value);
        if (!final) return;
        turn->sawFinalResponse = true;
        // No reply of this turn is on screen; one whose reveal a thread switch cut short is not
        // brought back either.
        reply_.reset();
        // The turn ends on every way out.
        ScopeExit ended([this] { leaveBusy(); });
        // The count shown is the shown thread's, whose queue the turn did not touch.
        // The store's stand-in for a state it could not read lists no threads: the list stays.
        if (auto state = s_.store.conversationState(host_.currentThreadID()); state.ok)
            host_.applyThreadList(state.threads);
        submitTurnLog(final->response);
        return;
    }
    std::visit(
        Overloaded{[&](const AgentEvent::ToolCallStarted& started) {
                       if (host_.agentPhase() != AgentPhase::executingTools)
                           host_.setAgentPhase(AgentPhase::executingTools);
                       host_.setStatusMessage(started.info.displayName + "...");
                       s_.transcript.removeThinkingIndicator();
                       s_.transcript.setActiveCallID(started.info.id);
                       s_.transcript.appendToolCall(started.info, s_.clock.now());
                   },
                   [&](const AgentEvent::ToolCallCompleted& completed) {
                       s_.transcript.updateToolCall(completed.info);
                       const ToolCallInfo& info = completed.info;
                       host_.setStatusMessage(std::string(info.succeeded == true ? "Done" : "Failed") + ": " +
                                              info.summary.value_or(info.displayName));
                   },
                   [&](const AgentEvent::FinalResponse& final) { handleFinalResponse(turn, final.response); },
                   [&](const AgentEvent::Error& error) {
                       turn->lastError = error.description;
                       host_.setStatusMessage("Error: " + error.description);
                   },
                   [&](const AgentEvent::Thinking&) {
                       if (host_.agentPhase() != AgentPhase::thinking)
                           host_.setAgentPhase(AgentPhase::thinking);
                       host_.setStatusMessage(kThinking);
                       s_.transcript.removeThinkingIndicator();
                       s_.transcript.appendThinking(RandomId::uuid());
                   }},
        event.value);
}

void ChatTurnDriver::handleFinalResponse(const std::shared_ptr<Turn>& turn, const ChatResponse& response) {
    turn->sawFinalResponse = true;
    // The turn ends on every way out: a step that throws before the reveal began ends it with the
    // reply shown whole.
    bool revealBegun = false;
    ScopeExit ended([this, &revealBegun, &response] {
        if (revealBegun) return;
        runContained("ChatTurnDriver", "ending a reveal that did not begin failed", [&] {
            s_.reveal.interrupt();
            if (!reply_) reply_ = ShownReply{host_.currentThreadID(), response.assistantMessage};
        });
        leaveBusy();
    });
    reply_ = ShownReply{host_.currentThreadID(), response.assistantMessage};
    s_.transcript.removeThinkingIndicator();
    if (turn->capturesWent && host_.pendingCaptureCount() != 0) host_.setPendingCaptureCount(0);
    // The store's stand-in for a state it could not read is no thread's: the window keeps its own,
    // and the reply is still revealed.
    if (auto state = s_.store.conversationState(response.threadID); state.ok) host_.applyState(state);

    const auto& entries = s_.transcript.entries();
    std::optional<std::string> lastCall;
    const ConversationEntry* onlyUser = nullptr;
    std::size_t users = 0;
    for (const auto& entry : entries) {
        if (entry.role == ConversationRole::toolCall) lastCall = entry.toolCallID;
        if (entry.role == ConversationRole::user) {
            ++users;
            onlyUser = &entry;
        }
    }
    s_.transcript.setActiveCallID(lastCall);
    if (users == 1) host_.generateTitle(response.threadID, onlyUser->content, response.assistantMessage);
    submitTurnLog(response);
    s_.reveal.begin(response.assistantMessage);
    revealBegun = true;
}

void ChatTurnDriver::handleStreamEnd(const std::shared_ptr<Turn>& turn) {
    if (turn->sawFinalResponse) return;
    // The events ended without a reply: nothing will end the busy state, so end it here and say why.
    turn->sawFinalResponse = true;
    ScopeExit notBusy([this] {
        runContained("ChatTurnDriver", "ending the busy state failed", [this] {
            if (host_.isBusy()) host_.setBusy(false);
        });
    });
    if (host_.currentThreadID() == turn->sentThreadID) s_.transcript.removeThinkingIndicator();
    host_.setBusy(false);
    host_.setStatusMessage("Error: " + turn->lastError.value_or(kNoReply));
}

void ChatTurnDriver::submitTurnLog(const ChatResponse& response) noexcept {
    if (!p_.submitTurnLog) return;
    // A turn log that cannot be made or handed on never holds up the turn's end.
    runContained("ChatTurnDriver", "sending the turn log failed", [&] {
        p_.submitTurnLog(TurnLog::collect(response, s_.transcript.entries(), host_.currentThreadID(),
                                          PrivacyPreferences::shareConversations(s_.defaults)));
    });
}

void ChatTurnDriver::leaveBusy() noexcept {
    // A reply that could not be added to the rows (memory ran out) is kept, and added once more.
    if (!runContained("ChatTurnDriver", "showing the reply failed", [this] { keepReplyShown(); }))
        runContained("ChatTurnDriver", "showing the reply failed", [this] { keepReplyShown(); });
    runContained("ChatTurnDriver", "ending the busy state failed", [this] { host_.setBusy(false); });
    // The status never goes on telling of a turn that has ended: a status that could not be set is
    // set once more.
    const auto ready = [this] { host_.setStatusMessage(kReady); };
    if (!runContained("ChatTurnDriver", "showing the status failed", ready))
        runContained("ChatTurnDriver", "showing the status failed", ready);
}

void ChatTurnDriver::keepReplyShown() {
    // Only a reply the store holds is in the thread's entries; one it could not add, or one whose
    // state could not be read, stays on screen as the revealed reply until the next state replaces
    // the transcript. The reply is let go once it is in the rows: a throw before keeps it.
    if (!reply_ || reply_->threadID != host_.currentThreadID()) {
        reply_.reset();
        return;
    }
    const ShownReply& reply = *reply_;
    bool listed = reply.text.empty();
    const auto& entries = s_.transcript.entries();
    for (auto it = entries.rbegin(); !listed && it != entries.rend() && it->role != ConversationRole::user;
         ++it)
        listed = it->role == ConversationRole::assistant && it->content == reply.text;
    if (!listed) {
        // The turn's calls, shown live until now, stay above the reply.
        std::int64_t userIndex = 0;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].role == ConversationRole::user) userIndex = static_cast<std::int64_t>(i);
        const std::string now = Timestamp::now(s_.clock);
        for (const auto& group : s_.transcript.currentTurnToolGroups())
            for (const auto& call : group.toolCalls)
                s_.transcript.appendEntry(ConversationStore::toolCallEntry(call, userIndex, now));
        s_.transcript.clearTurnToolGroups();
        ConversationEntry entry;
        entry.timestamp = now;
        entry.role = ConversationRole::assistant;
        entry.content = reply.text;
        s_.transcript.appendEntry(std::move(entry));
    }
    // The rows follow the entries, also where memory running out kept them from it meanwhile.
    s_.transcript.rebuildTranscriptFromEntries();
    reply_.reset();
}

}  // namespace velmora
