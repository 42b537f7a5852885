#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "chat/AgentStep.hpp"
#include "chat/ChatOrchestrator.hpp"
#include "networking/BackendChatError.hpp"

namespace velmora {

// One chat turn on its worker thread: the turn start, the rounds with the backend's agent and the
// tool dispatch, the final reply or the failure exit, and the closing steps every turn runs.
class AgentTurn {
  public:
    // Takes what it is given over by moving, which cannot fail.
    AgentTurn(ChatOrchestrator& orchestrator, ChatRequest request, ChatOrchestrator::TurnObserver observer,
              TurnCancellation cancellation) noexcept;
    void run();

    // Why a turn ends through its failure exit.
    struct Failure {
        std::optional<BackendChatError> backend;
        std::string description;
        bool cancelled = false;
    };

  private:
    void start();
    // The turn from its start to its final reply or its failure exit.
    void runTurn();
    static Failure failureFrom(std::exception_ptr error);
    void roundLoop(AgentStep step);
    // Sends one request of the turn and parses its reply; throws `Failure`.
    AgentStep request(const json::Json& body);
    json::Json laterRoundBody(const std::string& previousResponseID,
                              const std::vector<AgentToolOutputPayload>& outputs,
                              const std::optional<std::string>& followUp) const;
    AgentStep nudge(const AgentStep& step, const std::string& message);
    AgentStep wrapUp(const AgentStep& step);
    // True when the batch ended the turn.
    bool afterBatch(const AgentStep& step, const std::vector<AgentToolOutputPayload>& outputs);
    void finalReplyFromRespond(const AgentToolCall& respond, const json::Json& output);
    void finalReplyFromText(const std::string& text);
    void respondWithFinal(const std::string& message);
    // Ends a turn that an error left: through the failure exit, or with the turn's own reply once
    // that was stored.
    void endAfterError(const Failure& failure);
    void failureExit(const Failure& failure);
    void finishTurn(const std::optional<std::string>& agentResponse);
    // The thread the turn's replies go to.
    std::optional<std::string> replyThread() const;
    void endOfTurn();
    void endStream();
    void putLogicBack();
    void endAfterFailedExit() noexcept;
    void emit(AgentEvent event);

    ChatOrchestrator& o_;
    const ChatRequest request_;
    const ChatOrchestrator::TurnObserver observer_;
    const TurnCancellation cancellation_;

    LogicInspector::PreflightSnapshot preflight_;
    std::string threadID_;
    std::int64_t userEntryIndex_ = 0;
    std::optional<std::string> projectName_;
    std::vector<ConversationEntry> history_;
    std::optional<PlaybackCaptureInput> capture_;
    bool firstRequestDelivered_ = false;
    std::vector<CaptureMetadata> carriedCaptures_;  // the queued images the first request carried
    std::vector<ToolExecution> toolsUsed_;
    std::int64_t round_ = 0;
    bool userEntryStored_ = false;
    // The turn's own reply, once it is stored.
    std::optional<std::string> storedReply_;
    bool finalSent_ = false;
    bool streamEnded_ = false;
    bool logicPutBack_ = false;
};

}  // namespace velmora
