#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/ThreadStart.hpp"
#include "chat/AgentEvent.hpp"
#include "chat/BackendChatRequestBuilder.hpp"
#include "chat/ChatLogicHooks.hpp"
#include "chat/ChatRequest.hpp"
#include "chat/ChatToolExecutor.hpp"
#include "chat/TurnCancellation.hpp"
#include "conversation/ConversationStore.hpp"
#include "conversation/MemoryStore.hpp"
#include "logic/HealthResponse.hpp"
#include "logic/LogicInspector.hpp"
#include "networking/BackendChatService.hpp"
#include "platform/Defaults.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/Subscription.hpp"

namespace velmora {

class ToolLogger;
class AgentTurn;

// Runs chat turns: from the user's message through the model's rounds on the backend and the tool
// calls of each round to the final reply (or a fallback reply after a failure). Each turn runs on a
// worker thread of its own and reports its progress as events through the caller's observer; the
// cancel notification stops the running turn at its next safe point.
class ChatOrchestrator {
  public:
    static constexpr const char* kCancelNotification = "VelmoraCancelTurn";  // the input shield's
    static constexpr std::int64_t kRoundLimit = 50;
    // Rounds of respond calls alone that may still run after the wrap-up before the turn gives up.
    static constexpr std::int64_t kRespondOnlyRoundsAfterWrapUp = 3;

    // What the application shell supplies about the live session.
    struct Providers {
        std::function<HealthResponse()> healthSnapshot;
        // Tracks whose companion plug-in reports live analysis.
        std::function<std::vector<std::string>()> monitoredTrackNames;
        std::function<std::map<std::string, std::string>()> trackDescriptions;
        std::function<std::vector<SongSection>()> songSections;
        // The most recent completed recording made while the user played the song.
        std::function<std::optional<PlaybackCaptureInput>()> passiveCapture;
        // Finishes and hands back the in-progress capture, if there is one.
        std::function<std::optional<PlaybackCaptureInput>()> inFlightCapture;
        // The thread's queued screenshots, ready for the model.
        std::function<QueuedCaptures(const std::string& threadID, bool includePending)> attachedCaptures;
    };
    struct Services {
        BackendChatService& backend;
        ConversationStore& conversationStore;
        MemoryStore& memoryStore;
        LogicInspector& logicInspector;
        NotificationCenter& notifications;
        const Defaults& defaults;
        Clock& clock;
        ToolLogger& toolLogger;
        ChatLogicHooks hooks;
    };
    // The caller's end of a turn's events; `onFinished` follows the last event.
    struct TurnObserver {
        std::function<void(const AgentEvent&)> onEvent;
        std::function<void()> onFinished;
    };

    ChatOrchestrator(Services services, Providers providers);
    // Cancels the running turn and waits for every turn thread.
    ~ChatOrchestrator();
    ChatOrchestrator(const ChatOrchestrator&) = delete;
    ChatOrchestrator& operator=(const ChatOrchestrator&) = delete;

    // Starts a turn at once on its own thread, which takes the request and the observer over. When
    // the turn cannot be started (no memory, no thread to be had) this throws and nothing of the turn
    // stays: no turn is running and the observer hears nothing.
    void handleChatStreaming(ChatRequest request, TurnObserver observer);
    // Makes a turn's thread. A test may replace it with one that fails as a machine that can start
    // no more threads does (std::system_error).
    using ThreadStarter = std::function<std::thread(std::function<void()>)>;
    ThreadStarter startThread = [](std::function<void()> run) {
        return velmora::startThread(std::move(run));
    };
    // The capture note the next message in the thread would carry.
    std::optional<std::string> captureNoteForNextMessage(const std::string& threadID);
    static std::string formatCaptureNote(const PlaybackCaptureInput& segment);

    // Whether a reply's calls touch Logic: some name outside `toolsThatNeverTouchLogic`.
    static const std::set<std::string>& toolsThatNeverTouchLogic();
    static bool callsTouchLogic(const std::vector<AgentToolCall>& calls);

    ChatToolExecutor& toolExecutor() { return toolExecutor_; }
    bool turnDroveLogic() const { return turnDroveLogic_; }
    bool isTurnRunning() const;
    // Asks the running turn, if any, to stop at its next step.
    void cancelCurrentTurn();
    // Blocks until every started turn has ended.
    void waitForTurns();

  private:
    friend class AgentTurn;
    struct TurnHandle {
        std::uint64_t id = 0;
        TurnCancellation cancellation;
    };
    void turnEnded(std::uint64_t id);
    std::vector<BackendChatRequestBuilder::TrackListEntry> collectAllTracks();

    Services s_;
    Providers providers_;
    ChatToolExecutor toolExecutor_;

    std::mutex offeredCaptureLock_;
    std::map<std::string, std::chrono::system_clock::time_point> offeredCaptureSegments_;

    mutable std::mutex turnMutex_;
    std::optional<TurnHandle> currentTurnTask_;
    std::uint64_t nextTurnID_ = 1;
    // Turn threads with their end marks; ended ones are joined when the next turn starts.
    std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> turnThreads_;
    std::atomic<bool> turnDroveLogic_{false};  // written only by the running turn
    Subscription cancelObserver_;
};

}  // namespace velmora
