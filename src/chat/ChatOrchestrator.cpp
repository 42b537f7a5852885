/*
 * Starts each chat turn on a thread of its own and keeps the handle through which the latest one
 * is cancelled. A turn's thread runs AgentTurn, clears its handle through turnEnded and raises its
 * end mark; a later start or waitForTurns joins it. turnMutex_ guards the current handle, the next
 * id and the thread list. The remaining methods supply the capture note, tell whether tool calls
 * touch Logic, and list the tracks.
 */
#include "chat/ChatOrchestrator.hpp"

#include <cmath>
#include <type_traits>

#include "chat/AgentTurn.hpp"
#include "chat/ToolLogger.hpp"
#include "platform/AXBackend.hpp"

namespace velmora {

// toolExecutor_ is built from s_, as the parameter has been moved from by then; s_ must therefore
// stay declared ahead of it.
ChatOrchestrator::ChatOrchestrator(Services services, Providers providers)
    : s_(std::move(services)),
      providers_(std::move(providers)),
      toolExecutor_(ChatToolExecutor::Services{s_.conversationStore, s_.memoryStore, s_.logicInspector,
                                               s_.clock, s_.toolLogger, s_.hooks}) {
    // The callback holds only the backend's address, so the backend must outlive toolExecutor_.
    // The report's result is dropped and has no effect on the tool call.
    BackendChatService* backend = &s_.backend;
    toolExecutor_.reportToolFailure = [backend](const std::string& threadID, const std::string& toolName,
                                                const std::string& toolInputJSON,
                                                const std::string& toolOutput) {
        (void)backend->submitToolFailureReport(threadID, toolName, toolInputJSON, toolOutput);
    };
    cancelObserver_ =
        s_.notifications.addObserver(kCancelNotification, [this](const std::string&, const auto&) {
            // Hooks may be unbound, and calling an empty std::function throws.
            if (s_.hooks.endLogicOps) s_.hooks.endLogicOps();
            cancelCurrentTurn();
        });
}

ChatOrchestrator::~ChatOrchestrator() {
    // The order matters: the observer goes first because its callback uses this object, and the
    // cancel precedes the wait, which would otherwise last as long as the turn does.
    cancelObserver_.cancel();
    cancelCurrentTurn();
    waitForTurns();
}

void ChatOrchestrator::handleChatStreaming(ChatRequest request, TurnObserver observer) {
    std::lock_guard lock(turnMutex_);
    std::erase_if(turnThreads_, [](auto& entry) {
        if (!entry.second->load()) return false;
        entry.first.join();  // already past its last use of the orchestrator
        return true;
    });
    // Everything that can fail (memory, the thread) comes before the turn is named the current one:
    // a throw leaves no handle behind. Room for the thread's entry is made before it starts, as a
    // running thread is always kept to be joined.
    turnThreads_.reserve(turnThreads_.size() + 1);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // The id is only read here and advanced after the thread has started, so a failed start does
    // not use one up.
    TurnHandle handle{nextTurnID_, TurnCancellation{}};
    // The turn's thread only moves what it is given: copying the request there could run out of
    // memory outside any failure exit. Everything that can fail from its first step on happens in
    // the turn's run, which ends through the failure exit.
    auto work = [this, request = std::move(request), observer = std::move(observer), handle,
                 ended]() mutable {
        AgentTurn(*this, std::move(request), std::move(observer), handle.cancellation).run();
        turnEnded(handle.id);
        // Must follow turnEnded, which needs turnMutex_: marked threads are joined with that mutex
        // held, so marking first could deadlock.
        ended->store(true);
    };
    // Breaks the build when a capture is added whose move could throw.
    static_assert(std::is_nothrow_move_constructible_v<decltype(work)>);
    std::thread thread = startThread(std::move(work));
    // The thread cannot reach `turnEnded` before the lock is released, so it ends this very handle.
    ++nextTurnID_;
    currentTurnTask_ = std::move(handle);
    turnThreads_.emplace_back(std::move(thread), std::move(ended));
}

void ChatOrchestrator::cancelCurrentTurn() {
    std::lock_guard lock(turnMutex_);
    // The handle stays until the turn's thread reports its end, so isTurnRunning() remains true
    // for a while after a cancel.
    if (currentTurnTask_) currentTurnTask_->cancellation.cancel();
}

void ChatOrchestrator::turnEnded(std::uint64_t id) {
    std::lock_guard lock(turnMutex_);
    // The id check protects a newer turn: if turn 1 ends after turn 2 has become current, 2's
    // handle stays.
    if (currentTurnTask_ && currentTurnTask_->id == id) currentTurnTask_.reset();
}

bool ChatOrchestrator::isTurnRunning() const {
    std::lock_guard lock(turnMutex_);
    return currentTurnTask_.has_value();
}

void ChatOrchestrator::waitForTurns() {
    std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> threads;
    {
        std::lock_guard lock(turnMutex_);
        // The threads are taken out under the lock and joined without it, since each one needs the
        // lock in turnEnded to finish. A turn thread must not call this, as it would join itself.
        threads.swap(turnThreads_);
    }
    for (auto& entry : threads)
        if (entry.first.joinable()) entry.first.join();
}

std::optional<std::string> ChatOrchestrator::captureNoteForNextMessage(const std::string& threadID) {
    // The provider is called before offeredCaptureLock_ is taken. A segment is recognised by its
    // end time: when the one recorded for this thread is equal, there is no note. The record is
    // only read here, so asking again does not use the note up.
    if (!providers_.passiveCapture) return std::nullopt;
    auto segment = providers_.passiveCapture();
    if (!segment) return std::nullopt;
    {
        std::lock_guard lock(offeredCaptureLock_);
        auto it = offeredCaptureSegments_.find(threadID);
        if (it != offeredCaptureSegments_.end() && it->second == segment->endedAt) return std::nullopt;
    }
    return formatCaptureNote(*segment);
}

std::string ChatOrchestrator::formatCaptureNote(const PlaybackCaptureInput& segment) {
    const auto count = segment.trackCount;
    const std::string tracks = std::to_string(count) + " track" + (count == 1 ? "" : "s");
    if (auto label = segment.barRangeLabel()) return *label + " \u00b7 " + tracks;
    // Without a bar range, 12.4 seconds and one track give "last 12s · 1 track"; halves round up,
    // so 12.5 gives 13s.
    const auto seconds = static_cast<long long>(std::llround(segment.durationSeconds));
    return "last " + std::to_string(seconds) + "s \u00b7 " + tracks;
}

const std::set<std::string>& ChatOrchestrator::toolsThatNeverTouchLogic() {
    static const std::set<std::string> names = {"respond",
                                                "read_skill",
                                                "remember",
                                                "forget",
                                                "update_song_brief",
                                                "update_track_description",
                                                "list_installed_plugins",
                                                "show_visual"};
    return names;
}

// A name missing from the list counts as touching Logic, so a new tool is treated that way until
// it is listed. An empty list of calls gives false.
bool ChatOrchestrator::callsTouchLogic(const std::vector<AgentToolCall>& calls) {
    for (const auto& call : calls)
        if (!toolsThatNeverTouchLogic().count(call.name)) return true;
    return false;
}

std::vector<BackendChatRequestBuilder::TrackListEntry> ChatOrchestrator::collectAllTracks() {
    std::vector<BackendChatRequestBuilder::TrackListEntry> out;
    auto window = s_.logicInspector.findMainWindow();
    // No main window and no track headers both give an empty list, not an error.
    if (!window) return out;
    auto headers = s_.logicInspector.findTrackHeadersWithIndent(*window);
    if (headers.empty()) return out;
    std::map<std::int64_t, std::vector<std::string>> selected;
    if (s_.hooks.selectedRegionsByTrack) selected = s_.hooks.selectedRegionsByTrack(*window);
    auto& ax = s_.logicInspector.services().ax;
    for (const auto& h : headers) {
        BackendChatRequestBuilder::TrackListEntry entry;
        entry.name = h.header.name;
        entry.trackNumber = h.header.trackNumber;
        entry.isFolder = h.header.isFolder;
        entry.isMuted = h.header.isMuted;
        entry.indentLevel = h.indentLevel;
        auto flag = ax.copyAttributeValue(h.header.element, "AXSelected");
        // A failed read or a value that is not a boolean counts as not selected.
        entry.isSelected = flag.ok() && flag.value.boolean() && *flag.value.boolean();
        if (auto it = selected.find(h.header.trackNumber); it != selected.end())
            entry.selectedRegions = it->second;
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace velmora
