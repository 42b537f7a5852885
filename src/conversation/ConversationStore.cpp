#include "conversation/ConversationStore.hpp"

#include <algorithm>
#include <deque>
#include <new>

#include "base/RandomId.hpp"
#include "base/RecordCoding.hpp"
#include "base/Text.hpp"
#include "base/Time.hpp"
#include "conversation/JsonOutline.hpp"
#include "conversation/WrittenJsonReader.hpp"
#include "platform/Log.hpp"

namespace velmora {

namespace {
constexpr const char* kContext = "ConversationStore";
constexpr std::size_t kPreviewCharacters = 120;
// Where the writer puts each entry of a thread: threads[i].entries[j] stands at depth 4.
constexpr std::size_t kEntryDepth = 4;
constexpr const char* kUnreadableNotice =
    "Some saved chat entries could not be read by this version of Velmora. They are kept unchanged in "
    "the chat file.";

std::string previewOf(const std::string& content) {
    return text::replaceAll(text::prefixCharacters(content, kPreviewCharacters), "\n", " ");
}

bool showsInPreview(ConversationRole role) {
    return role == ConversationRole::user || role == ConversationRole::assistant;
}

// One piece of the file parsed on its own; a piece with bytes that are not UTF-8 is read with them
// replaced (`repaired`). Nothing when it is not JSON or would cost more memory than its size allows.
std::optional<json::Json> parsePiece(std::string_view text, bool& repaired) {
    auto budget = json::MemoryBudget::forText(text.size());
    if (auto parsed = json::parse(text, budget)) return parsed;
    if (budget.spent() || text::isValidUtf8(text)) return std::nullopt;
    const auto clean = text::sanitizeUtf8(text);
    auto again = json::MemoryBudget::forText(clean.size());
    auto parsed = json::parse(clean, again);
    repaired = parsed.has_value();
    return parsed;
}

// An entry's pretty text at the given indentation: every line after the first moved right.
std::string indentedText(const ConversationEntry& entry, std::size_t indent) {
    const std::string flat = json::dumpPretty(entry.encode());
    std::string out;
    out.reserve(flat.size() + flat.size() / 8);
    const std::string breakAndIndent = "\n" + std::string(indent, ' ');
    std::size_t from = 0;
    for (std::size_t at = flat.find('\n'); at != std::string::npos; at = flat.find('\n', from)) {
        out.append(flat, from, at - from);
        out += breakAndIndent;
        from = at + 1;
    }
    out.append(flat, from, std::string::npos);
    return out;
}

// What one walk over a list of entries found.
struct ListWalk {
    std::size_t count = 0, shown = 0;
    bool canonical = true;  // every entry that decodes encodes back to exactly what was read
    bool repaired = false;
    std::optional<std::string> lastShownContent;
    std::string firstError;
};

// Walks the items of one list of entries as read, adding each entry that decodes to `out` (when
// given). The list is first read as the writer writes it (fast, and telling that its text can be
// kept as it is); any other form is read item by item. `asWritten` tells which way it went.
ListWalk walkEntries(std::string_view fileText, JsonOutline::Range list, std::vector<ConversationEntry>* out,
                     bool& asWritten) {
    ListWalk walk;
    auto visit = [&](const json::Json& item, bool repaired) {
        ++walk.count;
        std::string error;
        auto entry = ConversationEntry::decode(item, &error);
        if (!entry) {
            if (walk.firstError.empty()) walk.firstError = error;
            return;
        }
        ++walk.shown;
        walk.repaired = walk.repaired || repaired;
        if (walk.canonical && (repaired || entry->encode() != item)) walk.canonical = false;
        if (showsInPreview(entry->role)) walk.lastShownContent = entry->content;
        if (out) out->push_back(std::move(*entry));
    };
    const auto inner = JsonOutline::inside(fileText, list);
    asWritten = inner.empty();
    if (inner.empty()) return walk;
    if (readWrittenItems(inner, kEntryDepth, [&](std::size_t, json::Json&& item) {
            visit(item, false);
            return true;
        })) {
        asWritten = walk.canonical;
        return walk;
    }
    // Not in the writer's form: taken apart item by item, from the start again.
    if (out) out->clear();
    walk = ListWalk{};
    walk.canonical = false;
    JsonOutline::eachItem(fileText, list, [&](JsonOutline::Range range) {
        bool repaired = false;
        auto item = parsePiece(range.of(fileText), repaired);
        if (item) {
            visit(*item, repaired);
        } else {
            ++walk.count;
            if (walk.firstError.empty()) walk.firstError = "not valid JSON";
        }
    });
    return walk;
}

}  // namespace

ConversationStore::ConversationStore(const Clock& clock, StoreFile::Archiver archiver)
    : clock_(clock), file_("conversation.json", kContext, clock, archiver, StoreFile::kAnySize) {}

ConversationStore::Model ConversationStore::load() {
    Model model;
    auto contents = file_.readHeld();
    if (contents.status == StoreFile::Contents::Status::Missing) {
        model.missing = true;
        return model;
    }
    if (contents.status == StoreFile::Contents::Status::Unreadable) {
        model.rejected = true;
        return model;
    }
    model.held = contents.held;
    if (!model.held) model.own = std::make_shared<const std::string>(contents.bytes);  // rare: a copy
    const std::string_view text = model.text();
    bool repaired = false;
    std::string error = "the data is not valid JSON";

    // The current layout: an object whose "threads" is a list. Each thread, and each entry of each
    // thread, is read on its own.
    const auto whole = JsonOutline::document(text);
    const auto top = whole ? JsonOutline::members(text, *whole) : std::nullopt;
    const JsonOutline::Member* threads = nullptr;
    if (top)
        for (const auto& m : *top)
            if (m.key == "threads") threads = &m;
    const auto threadRanges = threads ? JsonOutline::items(text, threads->value) : std::nullopt;
    bool current = threadRanges.has_value();
    if (!top) {
        error = "the data is not valid JSON";
    } else if (!threads) {
        error = "threads: missing";
    } else if (!threadRanges) {
        error = "threads: not an array";
    }
    if (current) {
        for (const auto& m : *top) {
            if (m.key != "briefsByProject") continue;
            auto value = parsePiece(m.value.of(text), repaired);
            json::Json holder = json::Json::object();
            if (value) holder["briefsByProject"] = std::move(*value);
            json::Reader r{holder, {}};
            model.briefsByProject = coding::optionalStringMap(r, "briefsByProject");
            if (!value || !r.ok()) {
                current = false;
                error = value ? r.error : "briefsByProject: not valid JSON";
            }
        }
    }
    if (current) {
        std::size_t index = 0;
        for (const auto& range : *threadRanges) {
            Slot slot;
            slot.read = range.of(text);
            const auto fields = JsonOutline::members(text, range);
            json::Json skeleton = json::Json::object();
            std::optional<JsonOutline::Range> list;
            std::string why;
            bool fieldsRead = fields.has_value();
            if (fields) {
                for (const auto& f : *fields) {
                    if (f.key == "entries") {
                        list = f.value;
                        continue;
                    }
                    auto value = parsePiece(f.value.of(text), repaired);
                    if (!value) {
                        fieldsRead = false;
                        why = f.key + ": not valid JSON";
                        continue;
                    }
                    skeleton[f.key] = std::move(*value);
                }
            }
            if (skeleton.contains("threadID") && skeleton["threadID"].is_string())
                slot.carriedID = skeleton["threadID"].get<std::string>();
            std::optional<StoredConversationThread> decoded;
            if (fieldsRead && list && text[list->begin] == '[') {
                skeleton["entries"] = json::Json::array();
                decoded = StoredConversationThread::decode(skeleton, &why);
            } else if (fieldsRead) {
                why = fields ? "entries: missing or not an array" : "not an object";
            }
            if (!decoded) {
                // Carried as the bytes it was; its images stay while its id can be read.
                ++model.unreadable;
                if (!slot.carriedID) model.unreadableIDs = true;
                if (model.firstError.empty())
                    model.firstError = "threads: [" + std::to_string(index) + "] " + why;
                model.found.push_back(std::move(slot));
                ++index;
                continue;
            }
            slot.carriedID.reset();
            slot.thread = std::move(decoded);
            bool asWritten = false;
            const auto walk = walkEntries(text, *list, nullptr, asWritten);
            slot.list = *list;
            slot.read = JsonOutline::inside(text, *list);
            slot.readCount = walk.count;
            slot.readShown = walk.shown;
            slot.readAsWritten = asWritten;
            repaired = repaired || walk.repaired;
            if (walk.lastShownContent) slot.preview = previewOf(*walk.lastShownContent);
            if (walk.count > walk.shown) {
                model.unreadable += walk.count - walk.shown;
                if (model.firstError.empty())
                    model.firstError = "threads: [" + std::to_string(index) + "] entries: " + walk.firstError;
            }
            model.found.push_back(std::move(slot));
            ++index;
        }
        if (model.unreadable > 0 && model.unreadable != lastUnreadable_)
            logTagged(kContext, std::to_string(model.unreadable) +
                                    " threads or entries this version cannot read are kept as they are: " +
                                    model.firstError);
        lastUnreadable_ = model.unreadable;
        if (repaired) {
            // The original is kept aside, and the history saved at once with the bytes replaced.
            logTagged(kContext, "conversation.json holds bytes that are not UTF-8; read with them replaced");
            file_.reject(contents);
            model.setAside = true;
            model.saveNow = true;
        }
        return model;
    }

    // The older layout, read whole.
    logTagged(kContext, "new-format decode failed: " + error);
    std::optional<StoredConversation> legacy;
    if (whole && top) {
        StoreFile::parse(contents);
        if (contents.document) legacy = StoredConversation::decode(*contents.document);
    }
    if (!legacy) {
        logTagged(kContext, "legacy-format decode also failed; archiving corrupt file");
        file_.reject(contents);
        model = Model{};
        model.rejected = true;
        model.setAside = true;
        return model;
    }
    logTagged(kContext, "migrating legacy conversation.json format");
    if (contents.repaired) {
        file_.reject(contents);  // the original, bytes and all, is kept aside
        model.setAside = true;
    }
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
    Slot slot;
    for (auto it = thread.entries.rbegin(); it != thread.entries.rend(); ++it)
        if (showsInPreview(it->role)) {
            slot.preview = previewOf(it->content);
            break;
        }
    slot.thread = std::move(thread);
    slot.readAsWritten = true;
    model.found.push_back(std::move(slot));
    // Saved at once, so that the migrated thread keeps one id from now on.
    model.saveNow = true;
    return model;
}

std::vector<ConversationEntry> ConversationStore::entriesOf(const Model& model, const Slot& slot) const {
    std::vector<ConversationEntry> out;
    if (!slot.thread) return out;
    out.reserve((slot.readDropped ? 0 : slot.readShown) + slot.thread->entries.size());
    if (!slot.readDropped && slot.readCount > 0) {
        bool asWritten = false;
        walkEntries(model.text(), slot.list, &out, asWritten);
    }
    out.insert(out.end(), slot.thread->entries.begin(), slot.thread->entries.end());
    return out;
}

bool ConversationStore::save(Model& model) {
    // The document without the entries read and without the threads carried: each stands as a
    // marker (a control character and a random nonce, which no stored text can spell) that the
    // pieces then replace.
    const std::string nonce = RandomId::uuid();
    auto marker = [&](char kind, std::size_t i) {
        return std::string("\x01velmora-") + kind + nonce + "-" + std::to_string(i);
    };
    json::Json skeleton = json::Json::object();
    json::Json threads = json::Json::array();
    std::vector<std::vector<ConversationEntry>> added(model.found.size());
    for (std::size_t i = 0; i < model.found.size(); ++i) {
        auto& slot = model.found[i];
        if (!slot.thread) {
            threads.push_back(marker('C', i));
            continue;
        }
        added[i] = std::move(slot.thread->entries);
        slot.thread->entries.clear();
        json::Json t = slot.thread->encode();
        slot.thread->entries = added[i];
        const bool anyRead = !slot.readDropped && slot.readCount > 0;
        if (anyRead || !added[i].empty()) t["entries"] = json::Json::array({marker('E', i)});
        threads.push_back(std::move(t));
    }
    skeleton["threads"] = std::move(threads);
    if (model.briefsByProject) skeleton["briefsByProject"] = *model.briefsByProject;
    const std::string outline = json::dumpPretty(skeleton);

    std::deque<std::string> made;  // text made here, alive until the write
    std::vector<FilePiece> pieces;
    const std::string_view fileText = model.text();
    std::size_t copied = 0;
    for (std::size_t i = 0; i < model.found.size(); ++i) {
        const auto& slot = model.found[i];
        const bool carried = !slot.thread;
        const bool keepsRead = !slot.readDropped && slot.readCount > 0;
        if (!carried && !keepsRead && added[i].empty()) continue;
        const std::string quoted = json::quoted(marker(carried ? 'C' : 'E', i));
        const auto at = outline.find(quoted, copied);
        const auto lineStart = at == std::string::npos ? std::string::npos : outline.rfind('\n', at);
        if (at == std::string::npos || lineStart == std::string::npos) {
            saveFailure_ = "the history could not be written out";
            return false;
        }
        const std::size_t indent = at - lineStart - 1;
        pieces.push_back(FilePiece{std::string_view(outline).substr(copied, at - copied)});
        copied = at + quoted.size();
        if (carried) {
            pieces.push_back(FilePiece{slot.read});
            continue;
        }
        const std::string separator = ",\n" + std::string(indent, ' ');
        bool any = false;
        if (!slot.readDropped && slot.readCount > 0) {
            if (slot.readAsWritten && indent == 2 * kEntryDepth) {
                pieces.push_back(FilePiece{slot.read});
            } else {
                // Entries that decode are written as the writer writes them; the others as the bytes
                // they were.
                auto& text = made.emplace_back();
                bool first = true;
                const bool whole = JsonOutline::eachItem(fileText, slot.list, [&](JsonOutline::Range range) {
                    if (!first) text += separator;
                    first = false;
                    bool repaired = false;
                    const auto piece = range.of(fileText);
                    auto item = parsePiece(piece, repaired);
                    auto entry = item ? ConversationEntry::decode(*item, nullptr) : std::nullopt;
                    if (entry) {
                        text += indentedText(*entry, indent);
                    } else {
                        text.append(piece);
                    }
                });
                if (!whole) {
                    saveFailure_ = "the history could not be written out";
                    return false;
                }
                pieces.push_back(FilePiece{text});
            }
            any = true;
        }
        if (!added[i].empty()) {
            auto& text = made.emplace_back();
            for (const auto& entry : added[i]) {
                if (any) text += separator;
                any = true;
                text += indentedText(entry, indent);
            }
            pieces.push_back(FilePiece{text});
        }
    }
    pieces.push_back(FilePiece{std::string_view(outline).substr(copied)});
    const auto written = file_.writeText(std::span<const FilePiece>(pieces));
    saveFailure_ = written ? std::nullopt : std::optional<std::string>(written.error);
    return static_cast<bool>(written);
}

void ConversationStore::noteShortage() {
    // Running short is not damage: the file stays as it is, and nothing is written until a read
    // succeeds again (every operation reads first).
    memoryShort_ = true;
    saveFailure_ = "there is not enough memory to read " + file_.path().string();
    logTagged(kContext, "not enough memory to read " + file_.path().string() + "; nothing is written",
              LogLevel::Error);
}

void ConversationStore::readSucceeded() {
    // Writes wait no longer once a read has gone through.
    if (!memoryShort_) return;
    memoryShort_ = false;
    saveFailure_.reset();
}

std::string ConversationStore::resolveThreadID(const Model& model,
                                               const std::optional<std::string>& preferred) {
    if (preferred) {
        for (const auto& s : model.found)
            if (s.thread && s.thread->threadID == *preferred) return *preferred;
        logTagged(kContext, "thread " + *preferred +
                                " no longer exists \u2014 dropping operation instead of rerouting");
        return {};
    }
    const StoredConversationThread* kept = nullptr;
    for (const auto& s : model.found)
        if (s.thread && (!kept || s.thread->updatedAt > kept->updatedAt)) kept = &*s.thread;
    return kept ? kept->threadID : std::string();
}

ConversationStore::Slot* ConversationStore::findSlot(Model& model, const std::string& threadID) {
    if (threadID.empty()) return nullptr;
    for (auto& s : model.found)
        if (s.thread && s.thread->threadID == threadID) return &s;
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

namespace {
// The threads of a model without their entries, for the routines on a decoded state.
StoredConversationState skeletonOf(const ConversationStore::Model& model) {
    StoredConversationState state;
    state.briefsByProject = model.briefsByProject;
    for (const auto& s : model.found) {
        if (!s.thread) continue;
        StoredConversationThread t;
        t.threadID = s.thread->threadID;
        t.title = s.thread->title;
        t.createdAt = s.thread->createdAt;
        t.updatedAt = s.thread->updatedAt;
        t.songBrief = s.thread->songBrief;
        t.projectName = s.thread->projectName;
        state.threads.push_back(std::move(t));
    }
    return state;
}

ConversationSummary summaryOf(const StoredConversationThread& t, std::int64_t count,
                              std::optional<std::string> preview) {
    ConversationSummary s;
    s.threadID = t.threadID;
    s.title = t.title;
    s.updatedAt = t.updatedAt;
    s.projectName = t.projectName;
    s.messageCount = count;
    s.lastMessagePreview = std::move(preview);
    return s;
}
}  // namespace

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
        std::optional<std::string> preview;
        for (auto it = t->entries.rbegin(); it != t->entries.rend(); ++it)
            if (showsInPreview(it->role)) {
                preview = previewOf(it->content);
                break;
            }
        r.threads.push_back(summaryOf(*t, static_cast<std::int64_t>(t->entries.size()), std::move(preview)));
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

ConversationStateResponse ConversationStore::stateResponse(const Model& model,
                                                           const std::string& currentThreadID) const {
    const Slot* current = nullptr;
    std::vector<const Slot*> sorted;
    for (const auto& s : model.found) {
        if (!s.thread) continue;
        if (!current && !currentThreadID.empty() && s.thread->threadID == currentThreadID) current = &s;
        sorted.push_back(&s);
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const Slot* a, const Slot* b) {
        return a->thread->updatedAt > b->thread->updatedAt;
    });
    ConversationStateResponse r;
    r.ok = true;
    r.threads.reserve(sorted.size());
    for (const auto* s : sorted) {
        auto preview = s->readDropped ? std::nullopt : s->preview;
        for (auto it = s->thread->entries.rbegin(); it != s->thread->entries.rend(); ++it)
            if (showsInPreview(it->role)) {
                preview = previewOf(it->content);
                break;
            }
        const auto count = (s->readDropped ? 0 : s->readShown) + s->thread->entries.size();
        r.threads.push_back(summaryOf(*s->thread, static_cast<std::int64_t>(count), std::move(preview)));
    }
    if (current) {
        r.currentThreadID = current->thread->threadID;
        r.currentThreadTitle = current->thread->title;
        r.entries = entriesOf(model, *current);
        r.pendingCaptureCount = current->thread->pendingCaptures
                                    ? static_cast<std::int64_t>(current->thread->pendingCaptures->size())
                                    : 0;
        r.songBrief = briefOf(model, *current);
    }
    return r;
}

std::optional<std::string> ConversationStore::briefOf(const Model& model, const Slot& slot) {
    return resolvedBrief(*slot.thread, skeletonOf(model));
}

ConversationStateResponse ConversationStore::conversationState(const std::optional<std::string>& threadID) {
    std::lock_guard lock(mutex_);
    return guarded(ConversationStateResponse{}, [&] {
        auto model = load();
        readSucceeded();
        auto chosen = resolveThreadID(model, threadID);
        // A good file is not rewritten by a read; a missing one is created and damaged content that
        // was kept aside is replaced at once, as is a migrated or repaired one.
        if (model.missing || model.rejected || model.saveNow) save(model);
        return stateResponse(model, chosen);
    });
}

std::optional<std::string> ConversationStore::saveFailure() {
    return saveFailure_.get();
}

std::optional<std::string> ConversationStore::takeUnreadableNotice() {
    if (lastUnreadable_.load() == 0 || noticeGiven_.exchange(true)) return std::nullopt;
    return std::string(kUnreadableNotice);
}

std::optional<std::set<std::string>> ConversationStore::allThreadIDs() {
    std::lock_guard lock(mutex_);
    return guarded(std::optional<std::set<std::string>>{}, [&]() -> std::optional<std::set<std::string>> {
        auto model = load();
        readSucceeded();
        if (model.saveNow) save(model);
        if (model.rejected || model.setAside || model.unreadableIDs) return std::nullopt;
        std::set<std::string> ids;
        for (const auto& s : model.found) {
            if (s.thread) ids.insert(s.thread->threadID);
            if (s.carriedID) ids.insert(*s.carriedID);
        }
        return ids;
    });
}

}  // namespace velmora
