#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "chat/AgentEvent.hpp"
#include "chat/ChatOrchestrator.hpp"
#include "chat/ChatRequest.hpp"
#include "conversation/ConversationStore.hpp"
#include "platform/Clock.hpp"
#include "platform/Defaults.hpp"
#include "platform/LanguageRecognizer.hpp"
#include "platform/MainExecutor.hpp"
#include "ui/ChatTurnHost.hpp"
#include "ui/StreamedReveal.hpp"
#include "ui/TranscriptModel.hpp"
#include "ui/TurnLog.hpp"

namespace velmora {

// Implements "send" and drives a turn until it finishes. Short-circuits with an immediate reply
// if the app needs updating or Logic Pro isn't running. Otherwise stores the message, adds a
// thinking row, submits to the orchestrator, and maps each orchestrator event onto window state:
// status text, live tool rows, conversation reload, turn log, reply reveal. Events are produced on
// the orchestrator's thread and replayed in order on the GUI thread. If the event stream stops
// without a final response the window still exits busy mode and shows the error. GUI thread only.
class ChatTurnDriver {
  public:
    // The published version facts the send gate reads.
    struct VersionFacts {
        std::string running;
        std::string minimumSupported;
        std::string latest;
        bool belowMinimum = false;  // `running` is lower than `minimumSupported`
    };
    struct Services {
        ConversationStore& store;
        MainExecutor& main;
        Clock& clock;
        const LanguageRecognizer& languages;
        const Defaults& defaults;
        TranscriptModel& transcript;
        StreamedReveal& reveal;
    };
    struct Providers {
        // The orchestrator that runs turns, built on first use; none leaves the turn without reply.
        std::function<ChatOrchestrator*()> orchestrator;
        // The current version facts; none when the versions document was never read.
        std::function<std::optional<VersionFacts>()> versionFacts;
        // Sends a collected turn log (and its images) off the GUI thread; the chat never waits.
        std::function<void(TurnLog)> submitTurnLog;
    };

    // The status line while the agent works and when the window is ready again.
    static constexpr const char* kThinking = "Thinking...";
    static constexpr const char* kReady = "Ready.";
    // The error of a turn whose events ended without a reply and without an error of their own.
    static constexpr const char* kNoReply = "the reply never arrived.";

    ChatTurnDriver(Services services, Providers providers, ChatTurnHost& host);
    ~ChatTurnDriver();
    ChatTurnDriver(const ChatTurnDriver&) = delete;
    ChatTurnDriver& operator=(const ChatTurnDriver&) = delete;

    // The composer's send: a blank text, or a send while busy, does nothing. The text goes out and
    // is stored exactly as given.
    void sendMessage(const std::string& text);

    // The capture note of a message sent while playback is being captured ("bars 12–16 · capturing").
    static std::string liveCaptureNote(const PassiveCaptureLiveState& live);
    // The request of a message: the snapshot only when it has text, the pending captures asked for
    // (true) only while some wait, never false.
    static ChatRequest makeRequest(const std::string& text, const std::string& threadID, std::string snapshot,
                                   std::int64_t pendingCaptureCount, ChatModePreferences::Mode chatMode);
    // The local answer of an application below the backend's minimum version.
    static std::string outdatedReply(const VersionFacts& facts);

  private:
    struct Turn;
    // How far a send got by the time a step threw.
    struct Sent {
        bool userStored = false;       // the message is in the store
        bool answeredLocally = false;  // so is its local answer
        std::string threadID;          // the thread of the local answer, or the one the song page made
    };
    void send(const std::string& text, Sent& sent);
    void answerLocally(const std::string& userText, const std::string& reply, Sent& sent);
    // The busy state, the transcript's new rows and the turn handed to the orchestrator.
    void startTurn(const std::string& text);
    // The answer of a message that a throw kept from its turn or its local answer: the failed
    // turn's reply and error.
    void answerUnstartedTurn(const std::string& text, bool userStored, std::exception_ptr error,
                             const std::string& threadID);
    void handle(const std::shared_ptr<Turn>& turn, const AgentEvent& event);
    void handleFinalResponse(const std::shared_ptr<Turn>& turn, const ChatResponse& response);
    void handleStreamEnd(const std::shared_ptr<Turn>& turn);
    void submitTurnLog(const ChatResponse& response) noexcept;
    // Ends the turn: the reply kept shown, not busy, "Ready.".
    void leaveBusy() noexcept;
    // Adds the turn's reply to the transcript (not the store) when the entries shown lack it.
    void keepReplyShown();

    Services s_;
    Providers p_;
    ChatTurnHost& host_;
    std::shared_ptr<ChatTurnDriver*> self_;  // posted events reach the driver only while it lives
    // The reply of the turn being revealed, and the thread it was shown in.
    struct ShownReply {
        std::string threadID;
        std::string text;
    };
    std::optional<ShownReply> reply_;
};

}  // namespace velmora
