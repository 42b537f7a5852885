#include "ui/ChatTurnDriver.hpp"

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
    // does: the busy state ends, and the message stays, once, with the failed turn's reply.
    bool userStored = false;
    runOrFail(
        "ChatTurnDriver", "sending a message failed", [&] { send(text, userStored); },
        [&](std::exception_ptr error) { answerUnstartedTurn(text, userStored, error); });
}

void ChatTurnDriver::send(const std::string& text, bool& userStored) {
    if (text::trim(text).empty()) return;

    if (auto language = detectChatLanguage(text, s_.languages); language && *language != host_.chatLanguage())
        host_.setChatLanguage(*language);

    if (auto project = host_.projectPage()) {
        const ConversationStateResponse state = s_.store.createThread(*project);
        host_.applyState(state);
        host_.showChat(state.currentThreadID);
    }

    if (p_.versionFacts) {
        if (auto facts = p_.versionFacts(); facts && facts->belowMinimum) {
            answerLocally(text, outdatedReply(*facts), userStored);
            return;
        }
    }
    if (!host_.refreshLogicRunning()) {
        answerLocally(text, ChatStrings{host_.chatLanguage()}[ChatStrings::Key::logicNotOpenReply],
                      userStored);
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

    auto turn = std::make_shared<Turn>();
    turn->request = makeRequest(text, threadID, AnalysisSnapshotBlock::make(host_.trackAnalysisStates()),
                                host_.pendingCaptureCount(), ChatModePreferences::mode(s_.defaults));
    turn->capturesWent = host_.pendingCaptureCount() > 0;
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
            if (auto self = weak.lock(); self && *self) step(**self);
        });
    };
    ChatOrchestrator::TurnObserver observer;
    observer.onEvent = [deliver, turn](const AgentEvent& event) {
        deliver([turn, event](ChatTurnDriver& driver) { driver.handle(turn, event); });
    };
    observer.onFinished = [deliver, turn] {
        deliver([turn](ChatTurnDriver& driver) { driver.handleStreamEnd(turn); });
    };
    orchestrator->handleChatStreaming(turn->request, std::move(observer));
}

void ChatTurnDriver::answerUnstartedTurn(const std::string& text, bool userStored, std::exception_ptr error) {
    // Whatever happens here, the window does not stay busy without a reply on its way.
    ScopeExit notBusy([this] {
        runContained("ChatTurnDriver", "ending the busy state failed", [this] {
            if (!s_.reveal.revealing() && host_.isBusy()) host_.setBusy(false);
        });
    });
    auto turn = std::make_shared<Turn>();
    turn->sentThreadID = host_.currentThreadID();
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
    handle(turn, {AgentEvent::Error{description}});
    handle(turn, {AgentEvent::FinalResponse{response}});
}

void ChatTurnDriver::answerLocally(const std::string& userText, const std::string& reply, bool& userStored) {
    host_.countSentMessage();
    const std::string threadID = host_.currentThreadID();
    userStored = s_.store.append(ConversationRole::user, userText, threadID);
    s_.store.append(ConversationRole::assistant, reply, threadID);
    host_.applyState(s_.store.conversationState(threadID));
}

void ChatTurnDriver::handle(const std::shared_ptr<Turn>& turn, const AgentEvent& event) {
    if (host_.currentThreadID() != turn->sentThreadID) {
        // The user moved to another thread: only the reply matters, and it stays in its own thread.
        const auto* final = std::get_if<AgentEvent::FinalResponse>(&event.value);
        if (!final) return;
        turn->sawFinalResponse = true;
        if (turn->capturesWent && host_.pendingCaptureCount() != 0) host_.setPendingCaptureCount(0);
        host_.applyThreadList(s_.store.conversationState(host_.currentThreadID()).threads);
        submitTurnLog(final->response);
        leaveBusy();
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
    s_.transcript.removeThinkingIndicator();
    if (turn->capturesWent && host_.pendingCaptureCount() != 0) host_.setPendingCaptureCount(0);
    host_.applyState(s_.store.conversationState(response.threadID));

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
}

void ChatTurnDriver::handleStreamEnd(const std::shared_ptr<Turn>& turn) {
    if (turn->sawFinalResponse) return;
    // The events ended without a reply: nothing will end the busy state, so end it here and say why.
    turn->sawFinalResponse = true;
    if (host_.currentThreadID() == turn->sentThreadID) s_.transcript.removeThinkingIndicator();
    host_.setBusy(false);
    host_.setStatusMessage("Error: " + turn->lastError.value_or(kNoReply));
}

void ChatTurnDriver::submitTurnLog(const ChatResponse& response) {
    if (!p_.submitTurnLog) return;
    p_.submitTurnLog(TurnLog::collect(response, s_.transcript.entries(), host_.currentThreadID(),
                                      PrivacyPreferences::shareConversations(s_.defaults)));
}

void ChatTurnDriver::leaveBusy() {
    host_.setBusy(false);
    host_.setStatusMessage(kReady);
}

}  // namespace velmora
