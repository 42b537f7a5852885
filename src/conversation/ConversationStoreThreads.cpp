// Thread and entry CRUD for the conversation store.
#include <algorithm>

#include "base/RandomId.hpp"
#include "base/Text.hpp"
#include "base/Time.hpp"
#include "conversation/ConversationStore.hpp"

namespace velmora {

namespace {
constexpr std::size_t kTitleCharacters = 36;

std::size_t clampedLimit(std::int64_t limit) {
    return limit < 0 ? 0 : static_cast<std::size_t>(limit);
}
}  // namespace

template <class Change>
void ConversationStore::changeAndSave(Change&& change) {
    change(currentState(false));
    if (save()) return;
    stateIsFile_ = false;
    change(currentState(true));
    save();
}

ConversationStateResponse ConversationStore::createThread(const std::optional<std::string>& projectName) {
    std::lock_guard lock(mutex_);
    auto& state = currentState(true);
    auto number = std::count_if(state.threads.begin(), state.threads.end(),
                                [&](const auto& t) { return t.projectName == projectName; }) +
                  1;
    auto now = Timestamp::now(clock_);
    StoredConversationThread thread;
    thread.threadID = RandomId::uuid();
    thread.title = "Chat " + std::to_string(number);
    thread.createdAt = now;
    thread.updatedAt = now;
    thread.pendingCaptures = std::vector<CaptureMetadata>{};
    thread.projectName = projectName;
    auto id = thread.threadID;
    state.threads.insert(state.threads.begin(), std::move(thread));
    save();
    return makeStateResponse(state, id);
}

ConversationStateResponse ConversationStore::deleteThread(const std::string& threadID) {
    std::lock_guard lock(mutex_);
    auto& state = currentState(true);
    std::erase_if(state.threads, [&](const auto& t) { return t.threadID == threadID; });
    auto next = mostRecentlyUpdatedThreadID(state.threads);
    save();
    return makeStateResponse(state, next);
}

void ConversationStore::updateTitle(const std::string& threadID, const std::string& title) {
    std::lock_guard lock(mutex_);
    auto trimmed = text::trim(title);
    if (trimmed.empty() || !findThread(currentState(false), threadID)) return;
    changeAndSave([&](StoredConversationState& state) {
        if (auto* thread = findThread(state, threadID)) {
            thread->title = trimmed;
            thread->updatedAt = Timestamp::now(clock_);
        }
    });
}

ConversationStateResponse ConversationStore::clearThread(const std::optional<std::string>& threadID) {
    std::lock_guard lock(mutex_);
    auto& state = currentState(true);
    auto chosen = resolveThreadID(state, threadID);
    if (auto* thread = findThread(state, chosen)) {
        auto position = static_cast<std::size_t>(thread - state.threads.data());
        thread->entries.clear();
        thread->latestCapture.reset();
        thread->pendingCaptures = std::vector<CaptureMetadata>{};
        thread->title = "Chat " + std::to_string(position + 1);
        thread->updatedAt = Timestamp::now(clock_);
    }
    save();
    return makeStateResponse(state, chosen);
}

std::vector<ConversationEntry> ConversationStore::entriesOf(const std::optional<std::string>& threadID,
                                                            std::int64_t limit, bool recent) {
    std::lock_guard lock(mutex_);
    auto& state = currentState(false);
    auto* thread = findThread(state, resolveThreadID(state, threadID));
    if (thread && !decodeEntries(*thread)) {
        // The text read no longer reads: the file is read again, whole.
        stateIsFile_ = false;
        auto& again = currentState(true);
        thread = findThread(again, resolveThreadID(again, threadID));
    }
    if (!thread) return {};
    // Only the asked-for part is copied out of the kept state.
    const auto& entries = thread->entries;
    auto split = static_cast<std::ptrdiff_t>(entries.size() - std::min(clampedLimit(limit), entries.size()));
    if (recent) return {entries.begin() + split, entries.end()};
    return {entries.begin(), entries.begin() + split};
}

std::vector<ConversationEntry> ConversationStore::recentEntries(const std::optional<std::string>& threadID,
                                                                std::int64_t limit) {
    return entriesOf(threadID, limit, true);
}

std::vector<ConversationEntry> ConversationStore::entriesBeforeRecent(
    const std::optional<std::string>& threadID, std::int64_t limit) {
    return entriesOf(threadID, limit, false);
}

void ConversationStore::append(ConversationRole role, const std::string& content,
                               const std::optional<std::string>& threadID,
                               const std::optional<std::string>& captureNote,
                               const std::optional<std::vector<ResponseOption>>& options,
                               const std::optional<TreatmentPlan>& plan) {
    std::lock_guard lock(mutex_);
    changeAndSave([&](StoredConversationState& state) {
        if (auto* thread = findThread(state, resolveThreadID(state, threadID))) {
            auto now = Timestamp::now(clock_);
            ConversationEntry entry;
            entry.timestamp = now;
            entry.role = role;
            entry.content = content;
            entry.options = options;
            entry.plan = plan;
            entry.captureNote = captureNote;
            thread->entries.push_back(std::move(entry));
            thread->updatedAt = now;
            if (role == ConversationRole::user && entryCount(*thread) == 1) {
                auto firstLine = text::replaceAll(text::trim(content), "\n", " ");
                if (!firstLine.empty()) {
                    thread->title = text::prefixCharacters(firstLine, kTitleCharacters);
                    if (text::characterCount(firstLine) > kTitleCharacters) thread->title += "...";
                }
            }
        }
    });
}

void ConversationStore::appendToolCall(const ToolCallInfo& call, std::int64_t userEntryIndex,
                                       const std::optional<std::string>& threadID) {
    std::lock_guard lock(mutex_);
    changeAndSave([&](StoredConversationState& state) {
        if (auto* thread = findThread(state, resolveThreadID(state, threadID))) {
            auto now = Timestamp::now(clock_);
            ConversationEntry entry;
            entry.timestamp = now;
            entry.role = ConversationRole::toolCall;
            entry.content = call.summary.value_or("");
            entry.toolCallID = call.id;
            entry.toolName = call.toolName;
            entry.arguments = call.arguments;
            entry.roundIndex = call.roundIndex;
            entry.succeeded = call.succeeded;
            entry.summary = call.summary;
            entry.resultJSON = call.resultJSON;
            entry.artifacts = call.artifacts;
            entry.userEntryIndex = userEntryIndex;
            thread->entries.push_back(std::move(entry));
            thread->updatedAt = now;
        }
    });
}

void ConversationStore::appendPendingCapture(const CaptureMetadata& capture,
                                             const std::optional<std::string>& threadID) {
    std::lock_guard lock(mutex_);
    changeAndSave([&](StoredConversationState& state) {
        if (auto* thread = findThread(state, resolveThreadID(state, threadID))) {
            if (!thread->pendingCaptures) thread->pendingCaptures.emplace();
            thread->pendingCaptures->push_back(capture);
            thread->updatedAt = Timestamp::now(clock_);
        }
    });
}

std::vector<CaptureMetadata> ConversationStore::pendingCaptures(const std::optional<std::string>& threadID) {
    std::lock_guard lock(mutex_);
    auto& state = currentState(false);
    auto* thread = findThread(state, resolveThreadID(state, threadID));
    if (!thread || !thread->pendingCaptures) return {};
    return *thread->pendingCaptures;
}

void ConversationStore::clearPendingCaptures(const std::optional<std::string>& threadID) {
    std::lock_guard lock(mutex_);
    changeAndSave([&](StoredConversationState& state) {
        if (auto* thread = findThread(state, resolveThreadID(state, threadID))) {
            thread->pendingCaptures = std::vector<CaptureMetadata>{};
            thread->updatedAt = Timestamp::now(clock_);
        }
    });
}

ConversationStateResponse ConversationStore::updateSongBrief(const std::optional<std::string>& brief,
                                                             const std::optional<std::string>& threadID) {
    std::lock_guard lock(mutex_);
    auto& state = currentState(true);
    auto chosen = resolveThreadID(state, threadID);
    if (auto* thread = findThread(state, chosen)) {
        std::optional<std::string> newBrief;
        if (brief)
            if (auto trimmed = text::trim(*brief); !trimmed.empty()) newBrief = std::move(trimmed);
        thread->updatedAt = Timestamp::now(clock_);
        if (thread->projectName) {
            auto project = *thread->projectName;
            auto briefs = state.briefsByProject.value_or(std::map<std::string, std::string>{});
            if (newBrief) {
                briefs[project] = *newBrief;
            } else {
                briefs.erase(project);
            }
            for (auto& t : state.threads)
                if (t.projectName == project) t.songBrief.reset();
            state.briefsByProject = std::move(briefs);
        } else {
            thread->songBrief = newBrief;
        }
    }
    save();
    return makeStateResponse(state, chosen);
}

std::optional<std::string> ConversationStore::songBrief(const std::optional<std::string>& threadID) {
    std::lock_guard lock(mutex_);
    auto& state = currentState(false);
    auto* thread = findThread(state, resolveThreadID(state, threadID));
    if (!thread) return std::nullopt;
    return resolvedBrief(*thread, state);
}

}  // namespace velmora
