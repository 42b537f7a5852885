#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capture/PassiveCaptureSegment.hpp"
#include "chat/AgentEvent.hpp"
#include "conversation/ChatLanguage.hpp"
#include "conversation/ConversationStateResponse.hpp"
#include "conversation/ConversationSummary.hpp"
#include "ui/TrackAnalysisState.hpp"

namespace velmora {

// The chat window's state as a chat turn sees it: the fields and operations of the chat view model
// that the turn driver reads and changes. The view model implements it; every call runs on the GUI
// thread, and every setter notifies observers only when the value changes.
class ChatTurnHost {
  public:
    virtual ~ChatTurnHost() = default;

    // The project page's project when the project page shows (its name may be none), else nothing.
    virtual std::optional<std::optional<std::string>> projectPage() const = 0;
    // Switches the main pane to the chat of `threadID`.
    virtual void showChat(const std::string& threadID) = 0;
    virtual std::string currentThreadID() const = 0;
    // Applies a thread's reloaded state: entries, transcript, brief, pending count, language.
    virtual void applyState(const ConversationStateResponse& state) = 0;
    // Takes only the thread list of a state.
    virtual void applyThreadList(const std::vector<ConversationSummary>& threads) = 0;

    virtual ChatLanguage chatLanguage() const = 0;
    virtual void setChatLanguage(ChatLanguage language) = 0;
    virtual bool isBusy() const = 0;
    // Leaving the busy state also clears the stopping state.
    virtual void setBusy(bool busy) = 0;
    // A stop of the running turn was asked for.
    virtual bool isStopping() const = 0;
    virtual void setStatusMessage(const std::string& message) = 0;
    virtual AgentPhase agentPhase() const = 0;
    virtual void setAgentPhase(AgentPhase phase) = 0;
    virtual void countSentMessage() = 0;
    virtual std::int64_t pendingCaptureCount() const = 0;
    virtual void setPendingCaptureCount(std::int64_t count) = 0;
    // Dropped images of `threadID` handed over to be saved and not yet queued.
    virtual std::int64_t imagesOnTheirWayTo(const std::string& threadID) const = 0;
    // Runs `then` on the GUI thread once every image handed over before the call has landed.
    virtual void afterImagesLand(std::function<void()> then) = 0;
    virtual std::optional<PassiveCaptureLiveState> passiveCaptureLive() const = 0;
    // Checks again whether Logic Pro runs and returns the answer.
    virtual bool refreshLogicRunning() = 0;
    // The live companion plug-in states, for the message's analysis snapshot.
    virtual std::vector<TrackAnalysisState> trackAnalysisStates() const = 0;
    // Asks for a title after a thread's first exchange; runs on without the caller.
    virtual void generateTitle(const std::string& threadID, const std::string& userMessage,
                               const std::string& assistantReply) = 0;
};

}  // namespace velmora
