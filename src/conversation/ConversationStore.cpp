#include "conversation/ConversationStore.hpp"

#include <algorithm>
#include <iterator>
#include <new>

#include "base/RandomId.hpp"
#include "base/Text.hpp"
#include "base/Time.hpp"
#include "conversation/WrittenJsonReader.hpp"
#include "platform/Log.hpp"

namespace velmora {

namespace {
constexpr const char* kContext = "ConversationStore";
constexpr std::size_t kPreviewCharacters = 120;

// StoredConversationState::decode, with the same result and error, but each entry's parsed form is
// released as soon as its decoded copy is known to encode back to exactly it, so that a large file
// is not held in memory twice over: on a file of many megabytes, fresh memory costs more than the
// decoding itself. `canonical` tells whether every entry encodes to exactly what was read. The
// document keeps its meaning only when decoding fails (it is then whole again, for other readers).
std::optional<StoredConversationState> decodeReleasing(json::Json& document, std::string* error,
                                                       bool& canonical) {
    canonical = false;
    auto whole = [&] { return StoredConversationState::decode(document, error); };
    const auto threads = document.is_object() ? document.find("threads") : document.end();
    if (threads == document.end() || !threads->is_array()) return whole();
    for (const auto& t : *threads)
        if (!t.is_object() || !t.contains("entries") || !t["entries"].is_array()) return whole();

    // The lists of entries are taken out, the rest decoded as it is.
    std::vector<json::Json> lists;
    for (auto& t : *threads) {
        lists.push_back(std::move(t["entries"]));
        t["entries"] = json::Json::array();
    }
    auto state = StoredConversationState::decode(document, nullptr);
    // Puts the lists back, each entry already released encoded again (which gives it exactly).
    auto restore = [&] {
        for (std::size_t i = 0; i < lists.size(); ++i) {
            auto& list = lists[i];
            for (std::size_t e = 0; state && e < state->threads[i].entries.size(); ++e)
                if (list[e].is_null()) list[e] = state->threads[i].entries[e].encode();
            (*threads)[i]["entries"] = std::move(list);
        }
        return whole();
    };
    if (!state) return restore();

    bool allSame = true;
    for (std::size_t i = 0; i < lists.size(); ++i) {
        auto& entries = state->threads[i].entries;
        for (auto& item : lists[i]) {
            if (!item.is_object()) return restore();
            auto entry = ConversationEntry::decode(item, nullptr);
            if (!entry) return restore();
            if (entry->encode() == item) {
                item = json::Json();  // the decoded entry stands for it from now on
            } else {
                allSame = false;
            }
            entries.push_back(std::move(*entry));
        }
    }
    canonical = allSame;
    return state;
}

// What a file in the writer's own form holds: with each thread's entries, or with their number.
struct WrittenForm {
    StoredConversationState state;
    ConversationFileWriter::Undecoded undecoded;
};

// A file in the writer's own form whose entries each encode back to exactly what was read, decoded
// entry by entry as it is parsed, so that the parsed form of the entries never exists all at once.
// Unless `keepEntries`, each entry is only checked and counted, and each thread's entries are left
// undecoded. Nothing for any other file (or one that does not decode), which the general way then
// reads.
std::optional<WrittenForm> decodeWrittenForm(std::string_view bytes, bool keepEntries) {
    std::vector<std::vector<ConversationEntry>> entries;
    std::vector<std::size_t> counts;
    auto take = [&](std::size_t thread, json::Json&& item) {
        auto entry = ConversationEntry::decode(item, nullptr);
        if (!entry || entry->encode() != item) return false;
        if (counts.size() <= thread) {
            counts.resize(thread + 1);
            entries.resize(thread + 1);
        }
        ++counts[thread];
        if (keepEntries) entries[thread].push_back(std::move(*entry));
        return true;
    };
    const auto skeleton = readWrittenJson(bytes, "threads", "entries", take);
    if (!skeleton) return std::nullopt;
    auto state = StoredConversationState::decode(*skeleton, nullptr);
    if (!state || counts.size() > state->threads.size()) return std::nullopt;
    WrittenForm out{std::move(*state), {}};
    for (std::size_t i = 0; i < counts.size(); ++i) {
        auto& thread = out.state.threads[i];
        if (keepEntries) {
            thread.entries = std::move(entries[i]);
        } else if (counts[i] > 0) {
            out.undecoded[thread.threadID] += counts[i];
        }
    }
    return out;
}
}  // namespace

ConversationStore::ConversationStore(const Clock& clock, StoreFile::Archiver archiver)
    : clock_(clock), file_("conversation.json", kContext, clock, archiver, StoreFile::kAnySize) {}

ConversationStore::Loaded ConversationStore::loadConversationState(bool withEntries) {
    try {
        return readConversationState(withEntries);
    } catch (const std::bad_alloc&) {
        // A file that cannot be held in memory is kept aside unread; the history starts empty.
        stateIsFile_ = false;
        state_ = {};
        undecoded_.clear();
        writer_.forget();
        logTagged(kContext, "not enough memory to read " + file_.path().string(), LogLevel::Error);
        file_.keepAsideUnread();
        Loaded out;
        out.contentRejected = true;
        return out;
    }
}

ConversationStore::Loaded ConversationStore::readConversationState(bool withEntries) {
    Loaded out;
    // Kept entries that no longer read mean the file changed in place unseen: it is read again.
    if (stateIsFile_ && file_.isUnchanged() && (!withEntries || decodeAllEntries())) {
        out.contentWasUsable = true;
        return out;
    }
    stateIsFile_ = false;
    state_ = {};
    undecoded_.clear();
    writer_.forget();
    auto contents = file_.readHeld();
    if (contents.status == StoreFile::Contents::Status::Missing) {
        out.fileWasMissing = true;
        return out;
    }
    if (contents.status == StoreFile::Contents::Status::Unreadable) {
        out.contentRejected = true;
        return out;
    }
    // An operation that needs no entries leaves them in the file until one is asked for; that
    // holds only while the writer stands for them.
    auto read = decodeWrittenForm(contents.text(), withEntries);
    if (read && !writer_.adopt(contents.held, read->state, read->undecoded) && !read->undecoded.empty())
        read = decodeWrittenForm(contents.text(), true);
    if (read) {
        state_ = std::move(read->state);
        undecoded_ = std::move(read->undecoded);
        stateIsFile_ = true;
        out.contentWasUsable = true;
        return out;
    }
    StoreFile::parse(contents);
    std::string error = "the data is not valid JSON";
    if (contents.document) {
        bool canonical = false;
        if (auto state = decodeReleasing(*contents.document, &error, canonical)) {
            state_ = std::move(*state);
            if (contents.repaired) {
                // The original is kept aside, and the history saved at once with the bytes replaced.
                logTagged(kContext,
                          "conversation.json holds bytes that are not UTF-8; read with them replaced");
                file_.reject(contents);
                out.contentWasUsable = true;
                save();
                return out;
            }
            // A file in the writer's own form is the start of the next save's text.
            if (contents.writtenForm && canonical) writer_.adopt(contents.held, state_, undecoded_);
            stateIsFile_ = true;
            out.contentWasUsable = true;
            return out;
        }
    }
    logTagged(kContext, "new-format decode failed: " + error);
    std::optional<StoredConversation> legacy;
    if (contents.document) legacy = StoredConversation::decode(*contents.document);
    if (!legacy) {
        logTagged(kContext, "legacy-format decode also failed; archiving corrupt file");
        file_.reject(contents);
        out.contentRejected = true;
        return out;
    }
    logTagged(kContext, "migrating legacy conversation.json format");
    if (contents.repaired) file_.reject(contents);  // the original, bytes and all, is kept aside
    auto now = Timestamp::now(clock_);
    StoredConversationThread thread;
    thread.threadID = RandomId::uuid();
    thread.title = "Chat 1";
    thread.createdAt = now;
    thread.updatedAt = legacy->entries.empty() ? now : legacy->entries.back().timestamp;
    thread.entries = std::move(legacy->entries);
    thread.latestCapture = std::move(legacy->latestCapture);
    thread.pendingCaptures = legacy->pendingCaptures.value_or(std::vector<CaptureMetadata>{});
    thread.songBrief = std::move(legacy->songBrief);
    state_.threads.push_back(std::move(thread));
    out.contentWasUsable = true;
    // Saved at once, so that the migrated thread keeps one id from now on.
    save();
    return out;
}

StoredConversationState& ConversationStore::currentState(bool withEntries) {
    loadConversationState(withEntries);
    return state_;
}

bool ConversationStore::decodeEntries(StoredConversationThread& thread) {
    const auto it = undecoded_.find(thread.threadID);
    if (it == undecoded_.end()) return true;
    std::size_t depth = 0;
    const auto text = writer_.writtenEntries(thread.threadID, depth);
    // The text may go on with entries written since, which the thread holds decoded already.
    std::vector<ConversationEntry> entries;
    entries.reserve(it->second + thread.entries.size());
    std::size_t items = 0;
    auto take = [&](std::size_t, json::Json&& item) {
        if (items++ >= it->second) return true;
        auto entry = ConversationEntry::decode(item, nullptr);
        if (entry) entries.push_back(std::move(*entry));
        return entry.has_value();
    };
    if (!text || !readWrittenItems(*text, depth, take) || items < it->second ||
        items > it->second + thread.entries.size())
        return false;
    std::move(thread.entries.begin(), thread.entries.end(), std::back_inserter(entries));
    thread.entries = std::move(entries);
    undecoded_.erase(it);
    return true;
}

bool ConversationStore::decodeAllEntries() {
    for (auto& thread : state_.threads)
        if (!decodeEntries(thread)) return false;
    return true;
}

std::size_t ConversationStore::entryCount(const StoredConversationThread& thread) const {
    const auto it = undecoded_.find(thread.threadID);
    return thread.entries.size() + (it == undecoded_.end() ? 0 : it->second);
}

bool ConversationStore::save() {
    try {
        return saveState();
    } catch (const std::bad_alloc&) {
        stateIsFile_ = false;
        writer_.forget();
        saveFailure_ = "not enough memory to write " + file_.path().string();
        logTagged(kContext, *saveFailure_, LogLevel::Error);
        return true;
    }
}

bool ConversationStore::saveState() {
    auto pieces = writer_.text(state_, undecoded_);
    // The writer cannot place the undecoded entries (the threads no longer fit its outline): they
    // are decoded and written as any others. When their kept text does not read, nothing is written
    // and the caller makes its change again on the file read anew.
    if (!pieces) {
        if (!decodeAllEntries()) {
            stateIsFile_ = false;
            return false;
        }
        pieces = writer_.text(state_, undecoded_);
    }
    // Whatever the outcome, the kept state is what the file holds only when the write landed.
    const auto written =
        pieces ? file_.writeText(*pieces) : FileResult{"the history could not be written out"};
    stateIsFile_ = static_cast<bool>(written);
    saveFailure_ = written ? std::nullopt : std::optional<std::string>(written.error);
    if (stateIsFile_) writer_.written();
    return true;
}

std::string ConversationStore::resolveThreadID(const StoredConversationState& state,
                                               const std::optional<std::string>& preferred) {
    if (preferred) {
        for (const auto& t : state.threads)
            if (t.threadID == *preferred) return *preferred;
        logTagged(kContext, "thread " + *preferred +
                                " no longer exists \u2014 dropping operation instead of rerouting");
        return {};
    }
    return mostRecentlyUpdatedThreadID(state.threads);
}

StoredConversationThread* ConversationStore::findThread(StoredConversationState& state,
                                                        const std::string& threadID) {
    if (threadID.empty()) return nullptr;
    for (auto& t : state.threads)
        if (t.threadID == threadID) return &t;
    return nullptr;
}

std::string ConversationStore::mostRecentlyUpdatedThreadID(
    const std::vector<StoredConversationThread>& threads) {
    const StoredConversationThread* kept = nullptr;
    for (const auto& t : threads)
        if (!kept || t.updatedAt > kept->updatedAt) kept = &t;
    return kept ? kept->threadID : std::string();
}

std::optional<std::string> ConversationStore::resolvedBrief(const StoredConversationThread& thread,
                                                            const StoredConversationState& state) {
    if (!thread.projectName) return thread.songBrief;
    if (state.briefsByProject) {
        if (auto it = state.briefsByProject->find(*thread.projectName); it != state.briefsByProject->end())
            return it->second;
    }
    if (thread.songBrief) return thread.songBrief;
    const StoredConversationThread* newest = nullptr;
    for (const auto& t : state.threads)
        if (t.projectName == thread.projectName && t.songBrief &&
            (!newest || t.updatedAt > newest->updatedAt))
            newest = &t;
    return newest ? newest->songBrief : std::nullopt;
}

ConversationStateResponse ConversationStore::makeStateResponse(const StoredConversationState& state,
                                                               const std::string& currentThreadID) {
    const StoredConversationThread* current = nullptr;
    if (!currentThreadID.empty())
        for (const auto& t : state.threads)
            if (t.threadID == currentThreadID) {
                current = &t;
                break;
            }

    std::vector<const StoredConversationThread*> sorted;
    for (const auto& t : state.threads) sorted.push_back(&t);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto* a, const auto* b) { return a->updatedAt > b->updatedAt; });

    ConversationStateResponse r;
    r.ok = true;
    for (const auto* t : sorted) {
        ConversationSummary s;
        s.threadID = t->threadID;
        s.title = t->title;
        s.updatedAt = t->updatedAt;
        s.projectName = t->projectName;
        s.messageCount = static_cast<std::int64_t>(t->entries.size());
        for (auto it = t->entries.rbegin(); it != t->entries.rend(); ++it) {
            if (it->role != ConversationRole::user && it->role != ConversationRole::assistant) continue;
            s.lastMessagePreview =
                text::replaceAll(text::prefixCharacters(it->content, kPreviewCharacters), "\n", " ");
            break;
        }
        r.threads.push_back(std::move(s));
    }
    if (current) {
        r.currentThreadID = current->threadID;
        r.currentThreadTitle = current->title;
        r.entries = current->entries;
        r.pendingCaptureCount =
            current->pendingCaptures ? static_cast<std::int64_t>(current->pendingCaptures->size()) : 0;
        r.songBrief = resolvedBrief(*current, state);
    }
    return r;
}

ConversationStateResponse ConversationStore::conversationState(const std::optional<std::string>& threadID) {
    std::lock_guard lock(mutex_);
    auto loaded = loadConversationState(true);
    auto chosen = resolveThreadID(state_, threadID);
    // A good file is not rewritten by a read; a missing one is created and damaged content that
    // was kept aside is replaced at once.
    if (loaded.fileWasMissing || loaded.contentRejected) save();
    return makeStateResponse(state_, chosen);
}

std::optional<std::string> ConversationStore::saveFailure() {
    return saveFailure_.get();
}

std::optional<std::set<std::string>> ConversationStore::allThreadIDs() {
    std::lock_guard lock(mutex_);
    auto loaded = loadConversationState(false);
    if (loaded.contentRejected) return std::nullopt;
    std::set<std::string> ids;
    for (const auto& t : state_.threads) ids.insert(t.threadID);
    return ids;
}

}  // namespace velmora
