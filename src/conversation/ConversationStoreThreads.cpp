// Thread and entry operations of the conversation store.
#include <algorithm>

#include "base/RandomId.hpp"
#include "base/Text.hpp"
#include "base/Time.hpp"
#include "conversation/ConversationStore.hpp"

namespace velmora {

namespace {
// Counted in characters through the text helpers, not in bytes. The "..." of a cut title comes on
// top, so such a title is 39 characters long.
constexpr std::size_t kTitleCharacters = 36;

// The sign is tested before the cast because -1 turned into an unsigned size would become a huge
// limit and select the whole thread instead of nothing.
std::size_t clampedLimit(std::int64_t limit) {
    return limit < 0 ? 0 : static_cast<std::size_t>(limit);
}

// What an operation answers when memory runs out: no thread's state, marked so that no caller
// applies it.
ConversationStateResponse shortOfMemory() {
    ConversationStateResponse state;
    state.ok = false;
    return state;
}

// Entries of a thread, those read (decodable or not) and those added.
std::size_t entryCount(const ConversationStore::Slot& slot) {
    // The slot must hold a decoded thread, as the optional is dereferenced unchecked. Undecodable
    // entries count too: one of those plus one just added gives 2.
    return (slot.readDropped ? 0 : slot.readCount) + slot.thread->entries.size();
}
}  // namespace

ConversationStateResponse ConversationStore::createThread(const std::optional<std::string>& projectName) {
    std::lock_guard lock(mutex_);
    // The lock is taken outside `guarded`, so it is still held when the handler there notes the
    // shortage. The fallback is built before the body runs.
    return guarded(shortOfMemory(), [&] {
        auto model = load();
        // Reached only when load() did not throw, so it lifts the hold that an earlier shortage
        // put on writes. It has to come before save(), which would otherwise still be waiting for
        // a good read.
        readSucceeded();
        // Counts the decoded threads with the same project; threads without a project compare
        // equal and form one group. With two threads in the group the new one becomes "Chat 3". As
        // it is a count, a title can come up again after a deletion, so only the id identifies a
        // thread.
        auto number =
            std::count_if(model.found.begin(), model.found.end(),
                          [&](const Slot& s) { return s.thread && s.thread->projectName == projectName; }) +
            1;
        auto now = Timestamp::now(clock_);
        StoredConversationThread thread;
        thread.threadID = RandomId::uuid();
        thread.title = "Chat " + std::to_string(number);
        thread.createdAt = now;
        thread.updatedAt = now;
        thread.pendingCaptures = std::vector<CaptureMetadata>{};
        thread.projectName = projectName;
        // Copied before the thread is moved into the slot, since the answer below still needs it.
        auto id = thread.threadID;
        Slot slot;
        slot.thread = std::move(thread);
        // New threads go to the front of the stored order, ahead of those read.
        model.found.insert(model.found.begin(), std::move(slot));
        // The result is not looked at: the answer comes from the model and shows the new thread
        // even when the write failed. The failure is reported through saveFailure().
        save(model);
        return stateResponse(model, id);
    });
}

ConversationStateResponse ConversationStore::deleteThread(const std::string& threadID, bool* removalSaved) {
    std::lock_guard lock(mutex_);
    // Set first, so that a shortage of memory, which leaves through the fallback, also reads as
    // "not saved".
    if (removalSaved) *removalSaved = false;
    return guarded(shortOfMemory(), [&] {
        auto model = load();
        readSucceeded();
        // Only decoded threads can match; one carried undecoded stays even if it names this id. An
        // unknown id removes nothing, yet the file is still written, and `removalSaved` then tells
        // how that write went.
        std::erase_if(model.found, [&](const Slot& s) { return s.thread && s.thread->threadID == threadID; });
        // Resolved after the removal, so the thread shown next is chosen from those that remain.
        auto next = resolveThreadID(model, std::nullopt);
        const bool saved = save(model);
        if (removalSaved) *removalSaved = saved;
        return stateResponse(model, next);
    });
}

void ConversationStore::updateTitle(const std::string& threadID, const std::string& title) {
    std::lock_guard lock(mutex_);
    // `guarded` has to return a value, so operations without a result use a 0 that nobody reads.
    guarded(0, [&] {
        auto trimmed = text::trim(title);
        // A blank title keeps the old one and leaves before the file is read.
        if (trimmed.empty()) return 0;
        auto model = load();
        readSucceeded();
        // The id is looked up as given, without resolveThreadID, and the file is written only when
        // the thread is found.
        if (auto* slot = findSlot(model, threadID)) {
            slot->thread->title = trimmed;
            slot->thread->updatedAt = Timestamp::now(clock_);
            save(model);
        }
        return 0;
    });
}

ConversationStateResponse ConversationStore::clearThread(const std::optional<std::string>& threadID) {
    std::lock_guard lock(mutex_);
    return guarded(shortOfMemory(), [&] {
        auto model = load();
        readSucceeded();
        auto chosen = resolveThreadID(model, threadID);
        if (auto* slot = findSlot(model, chosen)) {
            // Numbered by its place among the threads shown.
            std::size_t position = 0;
            // Undecoded threads are passed over. With a decoded thread, an undecoded one and then
            // this one, the position is 1 and the title "Chat 2". Unlike in createThread, threads
            // of all projects count here.
            for (const auto& s : model.found) {
                if (&s == slot) break;
                if (s.thread) ++position;
            }
            auto& thread = *slot->thread;
            // `thread.entries` holds only entries added by this operation, so emptying it would
            // not remove the stored ones; this flag does. The preview was taken from an entry read
            // and has to go with them. Project and song brief stay.
            slot->readDropped = true;
            slot->preview.reset();
            thread.entries.clear();
            thread.latestCapture.reset();
            thread.pendingCaptures = std::vector<CaptureMetadata>{};
            thread.title = "Chat " + std::to_string(position + 1);
            thread.updatedAt = Timestamp::now(clock_);
        }
        save(model);
        return stateResponse(model, chosen);
    });
}

std::vector<ConversationEntry> ConversationStore::entriesSplit(const std::optional<std::string>& threadID,
                                                               std::int64_t limit, bool recent, bool* read) {
    std::lock_guard lock(mutex_);
    // False until a return below is reached, so an empty answer caused by a shortage can be told
    // from a thread without entries.
    if (read) *read = false;
    return guarded(std::vector<ConversationEntry>{}, [&] {
        auto model = load();
        readSucceeded();
        auto* slot = findSlot(model, resolveThreadID(model, threadID));
        // The recent entries save the state as read; the older ones write nothing.
        if (recent) save(model);
        // No such thread is a successful read with no entries, not a failure.
        if (!slot) {
            if (read) *read = true;
            return std::vector<ConversationEntry>{};
        }
        auto entries = entriesOf(model, *slot);
        // The index where the recent part starts. Ten entries with limit 3 give 7: the recent call
        // drops the first 7, the other keeps just those. The min keeps the unsigned subtraction
        // from wrapping: limit 20 gives 0, so all are recent. Only entries that decode are
        // counted.
        auto split =
            static_cast<std::ptrdiff_t>(entries.size() - std::min(clampedLimit(limit), entries.size()));
        if (recent) {
            entries.erase(entries.begin(), entries.begin() + split);
        } else {
            entries.resize(static_cast<std::size_t>(split));
        }
        if (read) *read = true;
        return entries;
    });
}

std::vector<ConversationEntry> ConversationStore::recentEntries(const std::optional<std::string>& threadID,
                                                                std::int64_t limit, bool* read) {
    return entriesSplit(threadID, limit, true, read);
}

// With the same limit, this and recentEntries together give the whole thread, provided it does not
// change in between: each call takes the lock and reads the file for itself.
std::vector<ConversationEntry> ConversationStore::entriesBeforeRecent(
    const std::optional<std::string>& threadID, std::int64_t limit, bool* read) {
    return entriesSplit(threadID, limit, false, read);
}

bool ConversationStore::append(ConversationRole role, const std::string& content,
                               const std::optional<std::string>& threadID,
                               const std::optional<std::string>& captureNote,
                               const std::optional<std::vector<ResponseOption>>& options,
                               const std::optional<TreatmentPlan>& plan) {
    std::lock_guard lock(mutex_);
    // Nothing allocates once the file is replaced, so a shortage means the entry is not in it.
    return guarded(false, [&] {
        auto model = load();
        readSucceeded();
        if (auto* slot = findSlot(model, resolveThreadID(model, threadID))) {
            auto& thread = *slot->thread;
            auto now = Timestamp::now(clock_);
            ConversationEntry entry;
            entry.timestamp = now;
            entry.role = role;
            entry.content = content;
            entry.options = options;
            entry.plan = plan;
            entry.captureNote = captureNote;
            thread.entries.push_back(std::move(entry));
            thread.updatedAt = now;
            // Checked after the push, so 1 means the thread's very first entry, and whatever title
            // it had is replaced. If a tool call was recorded first, the count is 2 here and the
            // title stays.
            if (role == ConversationRole::user && entryCount(*slot) == 1) {
                // The whole message is folded into one line, not cut at the first break:
                // "Mix\nvocals" becomes "Mix vocals". A message of nothing but whitespace leaves
                // the title alone.
                auto firstLine = text::replaceAll(text::trim(content), "\n", " ");
                if (!firstLine.empty()) {
                    thread.title = text::prefixCharacters(firstLine, kTitleCharacters);
                    // Exactly 36 characters stay as they are; 40 become the first 36 and the dots.
                    if (text::characterCount(firstLine) > kTitleCharacters) thread.title += "...";
                }
            }
        }
        save(model);
        // True even when the write failed, so a caller that must know whether the entry was stored
        // has to ask saveFailure().
        return true;
    });
}

// Touches no store state and needs no lock. The summary is stored twice: as `content`, where an
// absent one becomes empty text, and as `summary`, which keeps the absence.
ConversationEntry ConversationStore::toolCallEntry(const ToolCallInfo& call, std::int64_t userEntryIndex,
                                                   const std::string& timestamp) {
    ConversationEntry entry;
    entry.timestamp = timestamp;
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
    return entry;
}

bool ConversationStore::appendToolCall(const ToolCallInfo& call, std::int64_t userEntryIndex,
                                       const std::optional<std::string>& threadID) {
    std::lock_guard lock(mutex_);
    // As for append: nothing allocates once the file is replaced.
    return guarded(false, [&] {
        auto model = load();
        readSucceeded();
        if (auto* slot = findSlot(model, resolveThreadID(model, threadID))) {
            // One time for both, so the thread's update time equals that of its newest entry.
            auto now = Timestamp::now(clock_);
            slot->thread->entries.push_back(toolCallEntry(call, userEntryIndex, now));
            slot->thread->updatedAt = now;
        }
        save(model);
        return true;
    });
}

void ConversationStore::appendPendingCapture(const CaptureMetadata& capture,
                                             const std::optional<std::string>& threadID) {
    // Takes no lock here: the called method locks the same mutex, which is not recursive.
    appendPendingCaptures({capture}, threadID);
}

void ConversationStore::appendPendingCaptures(const std::vector<CaptureMetadata>& captures,
                                              const std::optional<std::string>& threadID) {
    std::lock_guard lock(mutex_);
    guarded(0, [&] {
        auto model = load();
        readSucceeded();
        if (auto* slot = findSlot(model, resolveThreadID(model, threadID))) {
            auto& thread = *slot->thread;
            // A stored thread may have no queue at all, and it must exist before the insert.
            if (!thread.pendingCaptures) thread.pendingCaptures.emplace();
            thread.pendingCaptures->insert(thread.pendingCaptures->end(), captures.begin(), captures.end());
            thread.updatedAt = Timestamp::now(clock_);
        }
        save(model);
        return 0;
    });
}

std::vector<CaptureMetadata> ConversationStore::pendingCaptures(const std::optional<std::string>& threadID) {
    std::lock_guard lock(mutex_);
    return guarded(std::vector<CaptureMetadata>{}, [&] {
        auto model = load();
        readSucceeded();
        auto* slot = findSlot(model, resolveThreadID(model, threadID));
        save(model);
        // Hands out a copy and leaves the queue as it is. Records handled are taken off with
        // removePendingCaptures.
        if (!slot || !slot->thread->pendingCaptures) return std::vector<CaptureMetadata>{};
        return *slot->thread->pendingCaptures;
    });
}

void ConversationStore::clearPendingCaptures(const std::optional<std::string>& threadID) {
    std::lock_guard lock(mutex_);
    guarded(0, [&] {
        auto model = load();
        readSucceeded();
        if (auto* slot = findSlot(model, resolveThreadID(model, threadID))) {
            // Also drops captures queued since the caller last read them; removePendingCaptures is
            // the one that spares those.
            slot->thread->pendingCaptures = std::vector<CaptureMetadata>{};
            slot->thread->updatedAt = Timestamp::now(clock_);
        }
        save(model);
        return 0;
    });
}

void ConversationStore::removePendingCaptures(const std::vector<CaptureMetadata>& taken,
                                              const std::optional<std::string>& threadID) {
    // Nothing to take off, so neither the lock nor the file is touched.
    if (taken.empty()) return;
    std::lock_guard lock(mutex_);
    guarded(0, [&] {
        auto model = load();
        readSucceeded();
        if (auto* slot = findSlot(model, resolveThreadID(model, threadID));
            slot && slot->thread->pendingCaptures) {
            auto& queue = *slot->thread->pendingCaptures;
            std::vector<json::Json> left;
            left.reserve(taken.size());
            // Records are compared by their encoded JSON, encoded once here for the whole pass.
            for (const auto& capture : taken) left.push_back(capture.encode());
            // Each match uses up its record in `left`, so duplicates go one for one: taking A from
            // the queue A, A, B leaves A, B. A record no longer queued is simply passed over.
            std::erase_if(queue, [&](const CaptureMetadata& queued) {
                const auto found = std::find(left.begin(), left.end(), queued.encode());
                if (found == left.end()) return false;
                left.erase(found);
                return true;
            });
            slot->thread->updatedAt = Timestamp::now(clock_);
        }
        save(model);
        return 0;
    });
}

ConversationStateResponse ConversationStore::updateSongBrief(const std::optional<std::string>& brief,
                                                             const std::optional<std::string>& threadID) {
    std::lock_guard lock(mutex_);
    return guarded(shortOfMemory(), [&] {
        auto model = load();
        readSucceeded();
        auto chosen = resolveThreadID(model, threadID);
        if (auto* slot = findSlot(model, chosen)) {
            auto& thread = *slot->thread;
            // Stays empty for both an absent and a blank brief, which below means removal.
            std::optional<std::string> newBrief;
            if (brief)
                if (auto trimmed = text::trim(*brief); !trimmed.empty()) newBrief = std::move(trimmed);
            thread.updatedAt = Timestamp::now(clock_);
            if (thread.projectName) {
                auto project = *thread.projectName;
                // Changed as a copy and put back at the end; a model without the map gets one.
                auto briefs = model.briefsByProject.value_or(std::map<std::string, std::string>{});
                if (newBrief) {
                    briefs[project] = *newBrief;
                } else {
                    briefs.erase(project);
                }
                // A brief of the project that did not read is replaced too.
                std::erase_if(model.carriedBriefs,
                              [&](const auto& carried) { return carried.first == project; });
                // The project's map is the one place for its brief, so copies held by any of its
                // threads are cleared, not just that of the chosen thread.
                for (auto& s : model.found)
                    if (s.thread && s.thread->projectName == project) s.thread->songBrief.reset();
                model.briefsByProject = std::move(briefs);
            } else {
                thread.songBrief = newBrief;
            }
        }
        save(model);
        return stateResponse(model, chosen);
    });
}

std::optional<std::string> ConversationStore::songBrief(const std::optional<std::string>& threadID) {
    std::lock_guard lock(mutex_);
    // The return type is spelled out because the body returns both `std::nullopt` and an optional
    // string, which cannot be deduced as one type. An unknown thread and a shortage of memory both
    // answer nothing.
    return guarded(std::optional<std::string>{}, [&]() -> std::optional<std::string> {
        auto model = load();
        readSucceeded();
        auto chosen = resolveThreadID(model, threadID);
        save(model);
        const auto* slot = findSlot(model, chosen);
        if (!slot) return std::nullopt;
        return briefOf(model, *slot);
    });
}

}  // namespace velmora
