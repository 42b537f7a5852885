/*
 * Plays the window side of a chat turn for tests: setters write plain public fields, getters read
 * them back, and a test may set or inspect the same fields directly. Applying a state reaches
 * further, ending a running reveal before the transcript takes the new entries. Work the window
 * would start or put off, such as title requests and callbacks waiting for images, is only
 * recorded here, so a test decides if and when it goes on.
 */
#pragma once

#include <functional>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "conversation/ConversationStore.hpp"
#include "ui/ChatTurnDriver.hpp"
#include "ui/ChatTurnHost.hpp"
#include "ui/StreamedReveal.hpp"
#include "ui/TranscriptModel.hpp"

namespace velmora::testing {

// The chat window's state in its simplest form, with every status line kept in order: what the
// turn driver sees of the chat view model. Applying a state does what the view model does to the
// transcript and a running reveal.
struct ChatWindowDouble : ChatTurnHost {
    ChatWindowDouble(TranscriptModel& transcript, StreamedReveal& reveal)
        : transcript(transcript), reveal(reveal) {}

    // Both are borrowed, so the transcript and the reveal must outlive this object.
    TranscriptModel& transcript;
    StreamedReveal& reveal;
    // The outer optional is empty when no project page is open, as showChat leaves it. Assigning
    // std::nullopt empties that outer level; a page whose inner value is empty needs
    // page.emplace(std::nullopt).
    std::optional<std::optional<std::string>> page;
    std::string thread;
    ChatLanguage language = ChatLanguage::en;
    bool busy = false;
    std::vector<std::string> statuses;
    AgentPhase phase = AgentPhase::idle;
    int sent = 0;
    std::int64_t pending = 0;
    std::optional<PassiveCaptureLiveState> live;
    bool logicRunning = true;
    std::vector<TrackAnalysisState> states;
    std::vector<std::tuple<std::string, std::string, std::string>> titleRequests;
    std::vector<ConversationSummary> threads;
    int appliedStates = 0;

    std::string status() const { return statuses.empty() ? "" : statuses.back(); }

    std::optional<std::optional<std::string>> projectPage() const override { return page; }
    // How many of the next moves to a chat run out of memory.
    int showChatFailures = 0;
    // The throw comes before either field changes, so a failed move leaves page and thread as they
    // were. With showChatFailures at 2, two calls throw and the third succeeds.
    void showChat(const std::string& id) override {
        if (showChatFailures > 0) {
            --showChatFailures;
            throw std::bad_alloc();
        }
        page.reset();
        thread = id;
    }
    std::string currentThreadID() const override { return thread; }
    void applyState(const ConversationStateResponse& state) override {
        ++appliedStates;
        thread = state.currentThreadID;
        threads = state.threads;
        pending = state.pendingCaptureCount;
        // Only an interrupted reveal clears busy and adds the ready line; otherwise both stay as
        // they are, so a state arriving mid-turn does not end the turn.
        if (reveal.interrupt()) {
            busy = false;
            statuses.push_back(ChatTurnDriver::kReady);
        }
        transcript.applyEntries(state.entries);
    }
    void applyThreadList(const std::vector<ConversationSummary>& list) override { threads = list; }
    ChatLanguage chatLanguage() const override { return language; }
    void setChatLanguage(ChatLanguage l) override { language = l; }
    bool isBusy() const override { return busy; }
    void setBusy(bool b) override { busy = b; }
    bool stopping = false;
    bool isStopping() const override { return stopping; }
    void setStatusMessage(const std::string& m) override { statuses.push_back(m); }
    AgentPhase agentPhase() const override { return phase; }
    void setAgentPhase(AgentPhase p) override { phase = p; }
    void countSentMessage() override { ++sent; }
    std::int64_t pendingCaptureCount() const override { return pending; }
    void setPendingCaptureCount(std::int64_t c) override { pending = c; }
    // Images still being saved, by chat, and what waits for them to land.
    std::map<std::string, std::int64_t> onTheirWay;
    // Nothing here runs these, even when no image is pending. A callback may register another, so
    // move the vector out before looping over it.
    std::vector<std::function<void()>> waitingForImages;
    std::int64_t imagesOnTheirWayTo(const std::string& id) const override {
        const auto found = onTheirWay.find(id);
        return found == onTheirWay.end() ? 0 : found->second;
    }
    void afterImagesLand(std::function<void()> then) override { waitingForImages.push_back(std::move(then)); }
    std::optional<PassiveCaptureLiveState> passiveCaptureLive() const override { return live; }
    bool refreshLogicRunning() override { return logicRunning; }
    std::vector<TrackAnalysisState> trackAnalysisStates() const override { return states; }
    void generateTitle(const std::string& id, const std::string& user, const std::string& reply) override {
        titleRequests.emplace_back(id, user, reply);
    }
};

}  // namespace velmora::testing
