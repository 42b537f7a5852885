#include "conversation/ConversationStore.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <new>

#include "base/HeldFolder.hpp"
#include "base/RandomId.hpp"
#include "base/RecordCoding.hpp"
#include "base/Text.hpp"
#include "base/Time.hpp"
#include "conversation/JsonOutline.hpp"
#include "conversation/WrittenJsonReader.hpp"
#include "platform/Log.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {
constexpr const char* kContext = "ConversationStore";
constexpr std::size_t kPreviewCharacters = 120;
// Where the writer puts each entry of a thread: threads[i].entries[j] stands at depth 4.
constexpr std::size_t kEntryDepth = 4;
constexpr const char* kUnreadableNotice =
    "Some saved chat entries could not be read by this version of Velmora. They are kept unchanged in "
    "the chat file.";
constexpr const char* kKeptAside =
    "The saved chats could not be read by this version of Velmora. They are kept in a copy of the chat "
    "file: ";
// The members of the older layout's object. Left at the top level of the current one (the copies of
// a key the older file repeated), they stay there as they were.
constexpr std::array<std::string_view, 4> kOlderLayoutKeys{"entries", "latestCapture", "pendingCaptures",
                                                           "songBrief"};

bool isOlderLayoutKey(std::string_view key) {
    return std::find(kOlderLayoutKeys.begin(), kOlderLayoutKeys.end(), key) != kOlderLayoutKeys.end();
}

std::string previewOf(const std::string& content) {
    return text::replaceAll(text::prefixCharacters(content, kPreviewCharacters), "\n", " ");
}

bool showsInPreview(ConversationRole role) {
    return role == ConversationRole::user || role == ConversationRole::assistant;
}

std::optional<json::Json> parsePiece(std::string_view text, bool& repaired) {
    return StoreFile::parsePiece(text, repaired);
}

// An entry's pretty text at the given indentation: every line after the first moved right.
std::string indentedText(const ConversationEntry& entry, std::size_t indent) {
    json::Json encoded = entry.encode();
    const json::DismantleOnExit encodedGoes(encoded);
    const std::string flat = json::dumpPretty(encoded);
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

// The text of a string as the writer wrote it (quotes included), known to be in its form.
std::string writtenText(std::string_view written) {
    const auto inner = written.substr(1, written.size() - 2);
    if (inner.find('\\') == std::string_view::npos) return std::string(inner);
    return readWrittenString(written).value_or(std::string());
}

// The members an entry may hold that are plain values, in the writer's (sorted) order.
enum class EntryField {
    arguments,
    captureNote,
    content,
    resultJSON,
    role,
    roundIndex,
    succeeded,
    summary,
    timestamp,
    toolCallID,
    toolName,
    userEntryIndex,
    count
};
struct EntryFieldForm {
    std::string_view key;
    FlatValue::Kind kind;
};
constexpr std::array<EntryFieldForm, static_cast<std::size_t>(EntryField::count)> kEntryFields{{
    {"arguments", FlatValue::Kind::text},
    {"captureNote", FlatValue::Kind::text},
    {"content", FlatValue::Kind::text},
    {"resultJSON", FlatValue::Kind::text},
    {"role", FlatValue::Kind::text},
    {"roundIndex", FlatValue::Kind::integer},
    {"succeeded", FlatValue::Kind::boolean},
    {"summary", FlatValue::Kind::text},
    {"timestamp", FlatValue::Kind::text},
    {"toolCallID", FlatValue::Kind::text},
    {"toolName", FlatValue::Kind::text},
    {"userEntryIndex", FlatValue::Kind::integer},
}};

static_assert(std::is_sorted(kEntryFields.begin(), kEntryFields.end(),
                             [](const EntryFieldForm& a, const EntryFieldForm& b) { return a.key < b.key; }));

// One entry read straight from the writer's text, without a document.
struct SkimmedEntry {
    std::size_t length = 0;  // 0: the entry must be read in full
    ConversationRole role = ConversationRole::user;
    std::string_view content;  // as written
};

// An entry in the writer's form whose members are all plain values of the right kind (no quick
// replies, plan or images, no null, no key this version does not know) decodes, and encodes back to
// the very text it was: it is vetted here member by member, and made into `out` when given. Any other
// entry (valid or not) gives a length of 0, and is read in full.
SkimmedEntry skimEntry(std::string_view rest, ConversationEntry* out) {
    std::array<FlatValue, kEntryFields.size()> values{};
    std::array<bool, kEntryFields.size()> present{};
    std::size_t next = 0;  // keys come sorted, so each is looked for after the one before
    const auto length =
        readFlatWrittenObject(rest, kEntryDepth, [&](std::string_view key, const FlatValue& v) {
            while (next < kEntryFields.size() && kEntryFields[next].key < key) ++next;
            if (next == kEntryFields.size() || kEntryFields[next].key != key ||
                kEntryFields[next].kind != v.kind)
                return false;
            values[next] = v;
            present[next] = true;
            return true;
        });
    auto at = [&](EntryField f) -> const FlatValue* {
        const auto i = static_cast<std::size_t>(f);
        return present[i] ? &values[i] : nullptr;
    };
    const auto* role = at(EntryField::role);
    const auto* content = at(EntryField::content);
    const auto* timestamp = at(EntryField::timestamp);
    if (length == 0 || !role || !content || !timestamp) return {};
    const auto roleText = role->written.substr(1, role->written.size() - 2);
    const auto decodedRole =
        roleText.find('\\') == std::string_view::npos ? conversationRoleFromRaw(roleText) : std::nullopt;
    if (!decodedRole) return {};
    SkimmedEntry skimmed{length, *decodedRole, content->written};
    if (!out) return skimmed;
    ConversationEntry& e = *out;
    e.timestamp = writtenText(timestamp->written);
    e.role = *decodedRole;
    e.content = writtenText(content->written);
    auto text = [&](EntryField f, std::optional<std::string>& field) {
        if (const auto* v = at(f)) field = writtenText(v->written);
    };
    auto integer = [&](EntryField f, std::optional<std::int64_t>& field) {
        if (const auto* v = at(f)) field = v->integer;
    };
    text(EntryField::toolCallID, e.toolCallID);
    text(EntryField::toolName, e.toolName);
    text(EntryField::arguments, e.arguments);
    integer(EntryField::roundIndex, e.roundIndex);
    if (const auto* v = at(EntryField::succeeded)) e.succeeded = v->boolean;
    text(EntryField::summary, e.summary);
    text(EntryField::resultJSON, e.resultJSON);
    integer(EntryField::userEntryIndex, e.userEntryIndex);
    text(EntryField::captureNote, e.captureNote);
    return skimmed;
}

// Each item of a list of entries as read, until a break (`rest` as JsonOutline::eachItem gives it).
// Empty places (a separator before the first entry, after the last, or doubled) hold nothing and
// break nothing: they are passed over, so that every entry keeps its place before those added.
void eachEntryItem(std::string_view text, JsonOutline::Range list,
                   const std::function<void(JsonOutline::Range)>& take, std::string_view& rest) {
    JsonOutline::eachItemPassingEmptyPlaces(text, list, take, rest);
}

// What one walk over a list of entries found.
struct ListWalk {
    std::size_t count = 0, shown = 0;
    bool canonical = true;  // every entry that decodes encodes back to exactly what was read
    bool repaired = false;
    std::optional<std::string> lastShownContent;
    std::string_view lastShownWritten;  // or its text as written, when it was read straight
    std::string firstError;
    std::string_view rest;  // a broken list: the text after its last item read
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
        if (walk.canonical && repaired) walk.canonical = false;
        if (walk.canonical) {
            json::Json encoded = entry->encode();
            const json::DismantleOnExit encodedGoes(encoded);
            if (encoded != item) walk.canonical = false;
        }
        if (showsInPreview(entry->role)) {
            walk.lastShownContent = entry->content;
            walk.lastShownWritten = {};
        }
        if (out) out->push_back(std::move(*entry));
    };
    const auto inner = JsonOutline::inside(fileText, list);
    asWritten = inner.empty();
    if (inner.empty()) return walk;
    const bool written = readWrittenItems(
        inner, kEntryDepth,
        [&](std::size_t, json::Json&& item) {
            visit(item, false);
            return true;
        },
        [&](std::string_view rest) -> std::size_t {
            ConversationEntry* entry = out ? &out->emplace_back() : nullptr;
            const auto skimmed = skimEntry(rest, entry);
            if (skimmed.length == 0) {
                if (entry) out->pop_back();
                return 0;
            }
            ++walk.count;
            ++walk.shown;
            if (showsInPreview(skimmed.role)) {
                walk.lastShownContent.reset();
                walk.lastShownWritten = skimmed.content;
            }
            return skimmed.length;
        });
    if (!walk.lastShownWritten.empty()) walk.lastShownContent = writtenText(walk.lastShownWritten);
    if (written) {
        asWritten = walk.canonical;
        return walk;
    }
    // Not in the writer's form: taken apart item by item, from the start again.
    if (out) out->clear();
    walk = ListWalk{};
    walk.canonical = false;
    eachEntryItem(
        fileText, list,
        [&](JsonOutline::Range range) {
            bool repaired = false;
            auto item = parsePiece(range.of(fileText), repaired);
            const json::DismantleOnExit itemGoes(item);
            if (item) {
                visit(*item, repaired);
            } else {
                ++walk.count;
                if (walk.firstError.empty()) walk.firstError = "not valid JSON or a key repeated";
            }
        },
        walk.rest);
    if (!walk.rest.empty()) {
        // What follows the break counts as one piece that does not read.
        if (walk.firstError.empty())
            walk.firstError = "the list is broken after entry " + std::to_string(walk.count);
        ++walk.count;
    }
    return walk;
}

constexpr std::string_view kThreadIDKey = "\"threadID\"";
// Longer ids are not looked for in copies set aside (the store makes ids of 36 characters).
constexpr std::size_t kLongestNamedID = 4096;

// Adds the text of every string that follows a "threadID" key in `text` to `ids`; the text need not
// be JSON. Gives where the last key whose value was cut off by the end of `text` began (npos when none).
std::size_t idsNamedIn(std::string_view text, std::set<std::string>& ids) {
    std::size_t cut = std::string_view::npos;
    for (auto at = text.find(kThreadIDKey); at != std::string_view::npos;
         at = text.find(kThreadIDKey, at + 1)) {
        auto p = at + kThreadIDKey.size();
        while (p < text.size() && (text[p] == ' ' || text[p] == '\n' || text[p] == '\r' || text[p] == '\t'))
            ++p;
        if (p < text.size() && text[p] == ':') ++p;
        while (p < text.size() && (text[p] == ' ' || text[p] == '\n' || text[p] == '\r' || text[p] == '\t'))
            ++p;
        if (p >= text.size()) {
            cut = at;
            continue;
        }
        if (text[p] != '"') continue;
        const auto value = JsonOutline::value(text, p);
        if (!value) {
            if (text.size() - p < kLongestNamedID) cut = at;
            continue;
        }
        bool ignored = false;
        auto id = parsePiece(value->of(text), ignored);
        const json::DismantleOnExit idGoes(id);
        if (id && id->is_string()) ids.insert(id->get<std::string>());
    }
    return cut;
}

// The same for the whole file open at `fd`, read in blocks; false when it cannot be read.
bool idsNamedInFile(int fd, std::set<std::string>& ids) {
    constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
    std::string window;
    std::vector<char> block(kBlockBytes);
    for (;;) {
        const auto got = ::read(fd, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        window.append(block.data(), static_cast<std::size_t>(got));
        const auto cut = idsNamedIn(window, ids);
        // A key cut off at the end of the block is read again with the next one.
        const auto keep =
            cut != std::string::npos ? window.size() - cut : std::min(window.size(), kThreadIDKey.size());
        window.erase(0, window.size() - keep);
    }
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
    model.skip = StoreFile::byteOrderMarkLength(model.text());
    const std::string_view text = model.text();
    bool repaired = false;
    std::string error = "the data is not valid JSON";
    auto noteUnreadable = [&](const std::string& why) {
        ++model.unreadable;
        if (model.firstError.empty()) model.firstError = why;
    };

    // The current layout: an object whose "threads" is a list. Each thread, and each entry of each
    // thread, is read on its own. A key the object repeats loses no copy: the threads of every copy
    // of "threads" are read as one list, and the copies of any other key that are not read (all but
    // the last) are carried as they were.
    // One walk over the text checks it and finds where the top-level members, the threads and
    // their entries lists end; taking it apart then walks none of them again.
    JsonOutline::Ends ends(kEntryDepth);
    const auto whole = JsonOutline::document(text, &ends);
    const auto top = whole ? JsonOutline::members(text, *whole, &ends) : std::nullopt;
    std::vector<JsonOutline::Range> threadRanges;
    bool anyThreads = false;
    std::size_t threadCopies = 0;
    if (top) {
        std::map<std::string, std::size_t> lastOf;
        for (std::size_t i = 0; i < top->size(); ++i) lastOf[(*top)[i].key] = i;
        for (std::size_t i = 0; i < top->size(); ++i) {
            const auto& m = (*top)[i];
            if (m.key == "threads") {
                if (++threadCopies == 2) noteUnreadable("threads: repeated");
                auto items = JsonOutline::items(text, m.value, &ends);
                if (items) {
                    anyThreads = true;
                    threadRanges.insert(threadRanges.end(), items->begin(), items->end());
                } else {
                    model.carriedMembers.push_back(m.whole().of(text));
                }
                continue;
            }
            if (lastOf[m.key] != i) {
                model.carriedMembers.push_back(m.whole().of(text));
                noteUnreadable(m.key + ": repeated");
                continue;
            }
            if (isOlderLayoutKey(m.key)) {
                model.carriedMembers.push_back(m.whole().of(text));
                continue;
            }
            if (m.key != "briefsByProject") continue;
            // Each brief that does not read is carried as it was; so is the whole map when it is no
            // map. A null reads as no map.
            const auto briefs = JsonOutline::members(text, m.value, &ends);
            if (!briefs) {
                bool ignored = false;
                auto value = parsePiece(m.value.of(text), ignored);
                const json::DismantleOnExit valueGoes(value);
                if (value && value->is_null()) continue;
                model.carriedMembers.push_back(m.whole().of(text));
                noteUnreadable("briefsByProject: not an object");
                continue;
            }
            model.briefsByProject.emplace();
            std::map<std::string, std::size_t> lastBrief;
            for (std::size_t j = 0; j < briefs->size(); ++j) lastBrief[(*briefs)[j].key] = j;
            for (std::size_t j = 0; j < briefs->size(); ++j) {
                const auto& b = (*briefs)[j];
                bool cleaned = false;
                auto value = lastBrief[b.key] == j ? parsePiece(b.value.of(text), cleaned) : std::nullopt;
                const json::DismantleOnExit valueGoes(value);
                if (value && value->is_string()) {
                    repaired = repaired || cleaned;
                    (*model.briefsByProject)[b.key] = value->get<std::string>();
                } else {
                    model.carriedBriefs.emplace_back(b.key, b.whole().of(text));
                    noteUnreadable("briefsByProject: " + b.key + ": not a text");
                }
            }
        }
    }
    if (!top) {
        error = "the data is not valid JSON";
    } else if (!anyThreads) {
        error = threadCopies == 0 ? "threads: missing" : "threads: not an array";
    }
    if (anyThreads) {
        std::size_t index = 0;
        for (const auto& range : threadRanges) {
            Slot slot;
            slot.read = range.of(text);
            const auto fields = JsonOutline::members(text, range, &ends);
            json::Json skeleton = json::Json::object();
            const json::DismantleOnExit skeletonGoes(skeleton);
            std::optional<JsonOutline::Range> list;
            std::string why;
            bool fieldsRead = fields.has_value();
            bool cleaned = false;  // counts only for a thread that decodes
            if (fields) {
                std::set<std::string> seen;
                for (const auto& f : *fields) {
                    if (!seen.insert(f.key).second) {
                        fieldsRead = false;
                        why = f.key + ": repeated";
                    }
                    if (f.key == "entries") {
                        list = f.value;
                        continue;
                    }
                    auto value = parsePiece(f.value.of(text), cleaned);
                    const json::DismantleOnExit valueGoes(value);
                    if (!value) {
                        fieldsRead = false;
                        if (why.empty()) why = f.key + ": not valid JSON or a key repeated";
                        continue;
                    }
                    if (f.key == "threadID" && value->is_string())
                        slot.carriedIDs.push_back(value->get<std::string>());
                    skeleton[f.key] = std::move(*value);
                }
            }
            std::optional<StoredConversationThread> decoded;
            if (fieldsRead && list && text[list->begin] == '[') {
                skeleton["entries"] = json::Json::array();
                decoded = StoredConversationThread::decode(skeleton, &why);
            } else if (fieldsRead) {
                why = fields ? "entries: missing or not an array" : "not an object";
            }
            if (!decoded) {
                // Carried as the bytes it was; its images stay while its id can be read.
                if (slot.carriedIDs.empty()) model.unreadableIDs = true;
                noteUnreadable("threads: [" + std::to_string(index) + "] " + why);
                model.found.push_back(std::move(slot));
                ++index;
                continue;
            }
            slot.carriedIDs.clear();
            repaired = repaired || cleaned;
            slot.thread = std::move(decoded);
            bool asWritten = false;
            const auto walk = walkEntries(text, *list, nullptr, asWritten);
            slot.list = *list;
            slot.read = JsonOutline::inside(text, *list);
            slot.readCount = walk.count;
            slot.readShown = walk.shown;
            slot.readAsWritten = asWritten && walk.rest.empty();
            slot.rest = walk.rest;
            repaired = repaired || walk.repaired;
            if (walk.lastShownContent) slot.preview = previewOf(*walk.lastShownContent);
            if (walk.count > walk.shown) {
                model.unreadable += walk.count - walk.shown - 1;
                noteUnreadable("threads: [" + std::to_string(index) + "] entries: " + walk.firstError);
            }
            model.found.push_back(std::move(slot));
            ++index;
        }
        noteUnreadablePieces(model);
        if (repaired) {
            // The original is kept aside; the next save writes the history with the bytes replaced.
            logTagged(kContext, "conversation.json holds bytes that are not UTF-8; read with them replaced");
            file_.reject(contents);
            model.setAside = true;
        }
        return model;
    }
    model.briefsByProject.reset();
    model.carriedBriefs.clear();
    model.carriedMembers.clear();
    model.unreadable = 0;
    model.firstError.clear();

    // The older layout: one conversation, taken over as the one thread of the current layout.
    logTagged(kContext, "new-format decode failed: " + error);
    bool legacyRepaired = false;
    auto slot = top ? olderLayoutThread(text, *top, model, legacyRepaired) : std::nullopt;
    if (!slot) {
        logTagged(kContext, "legacy-format decode also failed; archiving corrupt file");
        const auto copy = file_.reject(contents);
        keptAside_.kept(copy, kKeptAside);
        model = Model{};
        model.rejected = true;
        model.setAside = true;
        return model;
    }
    logTagged(kContext, "migrating legacy conversation.json format");
    if (legacyRepaired) {
        file_.reject(contents);  // the original, bytes and all, is kept aside
        model.setAside = true;
    }
    noteUnreadablePieces(model);
    model.found.push_back(std::move(*slot));
    return model;
}

void ConversationStore::noteUnreadablePieces(const Model& model) {
    if (model.unreadable > 0 && model.unreadable != lastUnreadable_)
        logTagged(kContext, std::to_string(model.unreadable) +
                                " pieces this version cannot read are kept as they are: " + model.firstError);
    lastUnreadable_ = model.unreadable;
    if (model.unreadable > 0) noticeDue_ = true;
}

std::optional<ConversationStore::Slot> ConversationStore::olderLayoutThread(
    std::string_view text, const std::vector<JsonOutline::Member>& top, Model& model, bool& repaired) const {
    // Read as the current layout is: each entry on its own (one that does not decode is carried as
    // the bytes it was), the last copy of a key given twice, and the other copies carried as they
    // were at the top level.
    auto noteUnreadable = [&](const std::string& why) {
        ++model.unreadable;
        if (model.firstError.empty()) model.firstError = why;
    };
    std::map<std::string, std::size_t> lastOf;
    for (std::size_t i = 0; i < top.size(); ++i) lastOf[top[i].key] = i;
    json::Json skeleton = json::Json::object();
    const json::DismantleOnExit skeletonGoes(skeleton);
    std::optional<JsonOutline::Range> list;
    for (std::size_t i = 0; i < top.size(); ++i) {
        const auto& m = top[i];
        if (lastOf[m.key] != i) {
            model.carriedMembers.push_back(m.whole().of(text));
            noteUnreadable(m.key + ": repeated");
            continue;
        }
        if (m.key == "entries") {
            list = m.value;
            continue;
        }
        if (!isOlderLayoutKey(m.key)) continue;
        bool cleaned = false;
        auto value = parsePiece(m.value.of(text), cleaned);
        const json::DismantleOnExit valueGoes(value);
        if (!value) {
            model.carriedMembers.push_back(m.whole().of(text));
            noteUnreadable(m.key + ": not valid JSON or a key repeated");
            continue;
        }
        repaired = repaired || cleaned;
        skeleton[m.key] = std::move(*value);
    }
    if (!list || text[list->begin] != '[') return std::nullopt;
    skeleton["entries"] = json::Json::array();
    auto legacy = StoredConversation::decode(skeleton);
    if (!legacy) return std::nullopt;
    // A list broken by more than empty places is not taken for one.
    bool asWritten = false;
    std::vector<ConversationEntry> entries;
    const auto walk = walkEntries(text, *list, &entries, asWritten);
    if (!walk.rest.empty()) return std::nullopt;
    repaired = repaired || walk.repaired;
    if (walk.count > walk.shown) {
        model.unreadable += walk.count - walk.shown - 1;
        noteUnreadable("entries: " + walk.firstError);
    }

    auto now = Timestamp::now(clock_);
    StoredConversationThread thread;
    thread.threadID = RandomId::uuid();
    thread.title = "Chat 1";
    thread.createdAt = now;
    thread.updatedAt = entries.empty() ? now : entries.back().timestamp;
    thread.latestCapture = std::move(legacy->latestCapture);
    thread.pendingCaptures = legacy->pendingCaptures.value_or(std::vector<CaptureMetadata>{});
    thread.songBrief = std::move(legacy->songBrief);
    // Its entries stay where they were read, as those of a thread of the current layout do.
    Slot slot;
    slot.thread = std::move(thread);
    slot.list = *list;
    slot.read = JsonOutline::inside(text, *list);
    slot.readCount = walk.count;
    slot.readShown = walk.shown;
    if (walk.lastShownContent) slot.preview = previewOf(*walk.lastShownContent);
    return slot;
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
    // The document without the entries read and without the pieces carried: each stands as a
    // marker (a control character and a random nonce, which no stored text can spell) that the
    // pieces then replace. A member carried stands as a marker member, replaced whole.
    const std::string nonce = RandomId::uuid();
    auto marker = [&](char kind, std::size_t i) {
        return std::string("\x01velmora-") + kind + nonce + "-" + std::to_string(i);
    };
    json::Json skeleton = json::Json::object();
    const json::DismantleOnExit skeletonGoes(skeleton);
    json::Json threads = json::Json::array();
    const json::DismantleOnExit threadsGoes(threads);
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
        const json::DismantleOnExit threadGoes(t);
        slot.thread->entries = added[i];
        const bool anyRead = !slot.readDropped && slot.readCount > 0;
        if (anyRead || !added[i].empty()) t["entries"] = json::Json::array({marker('E', i)});
        threads.push_back(std::move(t));
    }
    skeleton["threads"] = std::move(threads);
    if (model.briefsByProject || !model.carriedBriefs.empty()) {
        json::Json briefs = json::Json::object();
        const json::DismantleOnExit briefsGoes(briefs);
        if (model.briefsByProject)
            for (const auto& [project, brief] : *model.briefsByProject) briefs[project] = brief;
        for (std::size_t i = 0; i < model.carriedBriefs.size(); ++i) briefs[marker('B', i)] = marker('B', i);
        skeleton["briefsByProject"] = std::move(briefs);
    }
    for (std::size_t i = 0; i < model.carriedMembers.size(); ++i) skeleton[marker('M', i)] = marker('M', i);
    const std::string outline = json::dumpPretty(skeleton);

    // Where each marker stands in the outline, and what replaces it.
    struct Splice {
        std::size_t at = 0, end = 0;
        std::vector<FilePiece> pieces;
    };
    std::vector<Splice> splices;
    auto findValue = [&](const std::string& m) -> Splice* {
        const std::string quoted = json::quoted(m);
        const auto at = outline.find(quoted);
        if (at == std::string::npos) return nullptr;
        return &splices.emplace_back(Splice{at, at + quoted.size(), {}});
    };
    auto findMember = [&](const std::string& m) -> Splice* {
        const std::string quoted = json::quoted(m);
        const std::string member = quoted + ": " + quoted;
        const auto at = outline.find(member);
        if (at == std::string::npos) return nullptr;
        return &splices.emplace_back(Splice{at, at + member.size(), {}});
    };
    auto failed = [&] {
        saveFailure_ = "the history could not be written out";
        return false;
    };
    for (std::size_t i = 0; i < model.carriedMembers.size(); ++i) {
        auto* splice = findMember(marker('M', i));
        if (!splice) return failed();
        splice->pieces.push_back(FilePiece{model.carriedMembers[i]});
    }
    for (std::size_t i = 0; i < model.carriedBriefs.size(); ++i) {
        auto* splice = findMember(marker('B', i));
        if (!splice) return failed();
        splice->pieces.push_back(FilePiece{model.carriedBriefs[i].second});
    }

    std::deque<std::string> made;  // text made here, alive until the write
    const std::string_view fileText = model.text();
    for (std::size_t i = 0; i < model.found.size(); ++i) {
        const auto& slot = model.found[i];
        const bool carried = !slot.thread;
        const bool keepsRead = !slot.readDropped && slot.readCount > 0;
        if (!carried && !keepsRead && added[i].empty()) continue;
        auto* splice = findValue(marker(carried ? 'C' : 'E', i));
        const auto lineStart = splice ? outline.rfind('\n', splice->at) : std::string::npos;
        if (!splice || lineStart == std::string::npos) return failed();
        const std::size_t indent = splice->at - lineStart - 1;
        auto& pieces = splice->pieces;
        if (carried) {
            pieces.push_back(FilePiece{slot.read});
            continue;
        }
        const std::string separator = ",\n" + std::string(indent, ' ');
        bool any = false;
        if (keepsRead) {
            if (slot.readAsWritten && indent == 2 * kEntryDepth) {
                pieces.push_back(FilePiece{slot.read});
                any = true;
            } else {
                // Entries that decode are written as the writer writes them; the others as the bytes
                // they were.
                auto& text = made.emplace_back();
                std::string_view rest;
                eachEntryItem(
                    fileText, slot.list,
                    [&](JsonOutline::Range range) {
                        if (any) text += separator;
                        any = true;
                        bool repaired = false;
                        const auto piece = range.of(fileText);
                        auto item = parsePiece(piece, repaired);
                        const json::DismantleOnExit itemGoes(item);
                        auto entry = item ? ConversationEntry::decode(*item, nullptr) : std::nullopt;
                        if (entry) {
                            text += indentedText(*entry, indent);
                        } else {
                            text.append(piece);
                        }
                    },
                    rest);
                pieces.push_back(FilePiece{text});
            }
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
        // A broken list keeps its break, and what followed it, after the entries added: read
        // again, the entries before the break are the same and end with those added.
        if (keepsRead && !slot.rest.empty()) pieces.push_back(FilePiece{slot.rest});
    }
    std::sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) { return a.at < b.at; });
    std::vector<FilePiece> pieces;
    std::size_t copied = 0;
    for (const auto& splice : splices) {
        pieces.push_back(FilePiece{std::string_view(outline).substr(copied, splice.at - copied)});
        pieces.insert(pieces.end(), splice.pieces.begin(), splice.pieces.end());
        copied = splice.end;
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
    ConversationStateResponse shortOfMemory;
    shortOfMemory.ok = false;
    return guarded(std::move(shortOfMemory), [&] {
        auto model = load();
        readSucceeded();
        auto chosen = resolveThreadID(model, threadID);
        // Saved as read: this persists a migration and puts the file in the store's own form.
        save(model);
        return stateResponse(model, chosen);
    });
}

std::optional<std::string> ConversationStore::saveFailure() {
    return saveFailure_.get();
}

std::optional<std::string> ConversationStore::takeUnreadableNotice() {
    if (auto notice = keptAside_.take()) return notice;
    if (!noticeDue_.load() || noticeGiven_.exchange(true)) return std::nullopt;
    return std::string(kUnreadableNotice);
}

std::optional<std::set<std::string>> ConversationStore::allThreadIDs() {
    std::lock_guard lock(mutex_);
    return guarded(std::optional<std::set<std::string>>{}, [&]() -> std::optional<std::set<std::string>> {
        // The ids are those of the folder this run holds, whatever its path (or a folder above it)
        // names while they are read: the file read must be that folder's chat file, and the copies
        // are listed and read in it.
        const SweptFolder folder(file_.path().parent_path());
        const auto name = file_.path().filename().string();
        auto model = load();
        readSucceeded();
        if (model.rejected || model.setAside || model.unreadableIDs || !folder.isOpen()) return std::nullopt;
        if (model.missing ? folder.entry(name).has_value()
                          : !model.held || !folder.leadsTo(name, model.held->descriptor()))
            return std::nullopt;
        std::set<std::string> ids;
        for (const auto& s : model.found) {
            if (s.thread) ids.insert(s.thread->threadID);
            ids.insert(s.carriedIDs.begin(), s.carriedIDs.end());
        }
        for (const auto& member : model.carriedMembers) idsNamedIn(member, ids);
        // Copies of the file set aside by this run or an earlier one still name their threads.
        const auto listed = folder.entries();
        if (!listed) return std::nullopt;
        const auto prefix = name + ".corrupt-";
        for (const auto& entry : *listed) {
            if (!entry.name.starts_with(prefix)) continue;
            const int fd = folder.openToRead(entry.name);
            const bool read = fd >= 0 && idsNamedInFile(fd, ids);
            if (fd >= 0) ::close(fd);
            if (!read) return std::nullopt;
        }
        return ids;
    });
}

}  // namespace velmora
