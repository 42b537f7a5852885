/*
 * Carries the turn driver's questions and changes over to the chat view model. Answers are taken
 * from the model's present state at each call and nothing is cached here, so the driver sees
 * changes made in the middle of a turn. Changes go through the model's own methods instead of
 * straight to its fields, which keeps their checks and change signals in force.
 */
#pragma once

#include "ui/ChatTurnHost.hpp"
#include "ui/ChatViewModel.hpp"

namespace velmora {

// The model as the turn driver sees it. Its state application is the turn's own (the reply has
// arrived, or the user's message opened a thread), so it always applies the state whole.
class ChatViewModel::TurnHost final : public ChatTurnHost {
  public:
    // Keeps only a reference, so the model must outlive the host.
    explicit TurnHost(ChatViewModel& model) : m_(model) {}

    // The outer optional tells whether a project page is open, the inner one whether that page has
    // a project. A page without a project is therefore a set outer value around an empty inner
    // one, and differs from an open chat, which gives nullopt.
    std::optional<std::optional<std::string>> projectPage() const override {
        if (m_.navigation_.kind != NavigationState::Kind::projectPage) return std::nullopt;
        return m_.navigation_.projectName;
    }
    void showChat(const std::string& threadID) override { m_.setNavigation(NavigationState::chat(threadID)); }
    std::string currentThreadID() const override { return m_.currentThreadID_; }
    void applyState(const ConversationStateResponse& state) override { m_.applyWholeState(state); }
    void applyThreadList(const std::vector<ConversationSummary>& threads) override { m_.setThreads(threads); }
    ChatLanguage chatLanguage() const override { return m_.chatLanguage_; }
    void setChatLanguage(ChatLanguage language) override { m_.setChatLanguage(language); }
    bool isBusy() const override { return m_.isBusy_; }
    void setBusy(bool busy) override { m_.setIsBusy(busy); }
    bool isStopping() const override { return m_.isStopping_; }
    void setStatusMessage(const std::string& message) override { m_.setStatusMessage(message); }
    AgentPhase agentPhase() const override { return m_.agentPhase_; }
    void setAgentPhase(AgentPhase phase) override { m_.setAgentPhase(phase); }
    void countSentMessage() override { m_.setSentMessageCount(m_.sentMessageCount_ + 1); }
    std::int64_t pendingCaptureCount() const override { return m_.pendingCaptureCount_; }
    void setPendingCaptureCount(std::int64_t count) override { m_.setPendingCaptureCount(count); }
    std::int64_t imagesOnTheirWayTo(const std::string& threadID) const override {
        return m_.imagesOnTheirWayTo(threadID);
    }
    void afterImagesLand(std::function<void()> then) override { m_.afterImagesLand(std::move(then)); }
    std::optional<PassiveCaptureLiveState> passiveCaptureLive() const override {
        return m_.passiveCaptureLive_;
    }
    bool refreshLogicRunning() override {
        // Refreshed first, since the stored flag alone could be out of date.
        m_.refreshLogicRunning();
        return m_.logicRunning_;
    }
    std::vector<TrackAnalysisState> trackAnalysisStates() const override {
        std::vector<TrackAnalysisState> states;
        // Copies the states without their ids, in the map's order.
        for (const auto& [id, state] : m_.trackAnalysisMap_) states.push_back(state);
        return states;
    }
    void generateTitle(const std::string& threadID, const std::string& userMessage,
                       const std::string& assistantReply) override {
        // With a background runner this can return before a title exists; without one the backend
        // is asked within this call. Either way the title is applied in a task posted to the main
        // queue.
        m_.generateTitle(threadID, userMessage, assistantReply);
    }

  private:
    ChatViewModel& m_;
};

}  // namespace velmora
