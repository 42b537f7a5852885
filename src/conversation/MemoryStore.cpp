/*
 * Keeps notes in one JSON list file and finds them again by their scope text. `all`, `add` and
 * `remove` take the mutex and get the items from `load`, which reuses `kept_` while the file is
 * unchanged and otherwise reads it piece by piece. The two that change something work on a copy
 * and hand it to `save`, which writes the whole list. The look-ups by scope lock through `all`, so
 * they must not be called with the mutex held.
 */
#include "conversation/MemoryStore.hpp"

#include "base/RandomId.hpp"
#include "base/RecordCoding.hpp"
#include "base/Text.hpp"
#include "base/Time.hpp"
#include "conversation/JsonOutline.hpp"
#include "platform/Log.hpp"

namespace velmora {

using json::Json;

namespace {
constexpr const char* kContext = "MemoryStore";
// Six hex digits give 16.7 million ids; this many clashes in a row means the source is broken.
constexpr int kIdAttempts = 64;
constexpr const char* kKeptAside =
    "The saved memories could not be read by this version of Velmora. They are kept in a copy of the "
    "memories file: ";
}  // namespace

Json Memory::encode() const {
    return {{"id", id}, {"scope", scope}, {"note", note}, {"createdAt", createdAt}};
}

std::optional<Memory> Memory::decode(const Json& j, std::string* error) {
    if (!coding::isObject(j, error)) return std::nullopt;
    json::Reader r{j, {}};
    Memory m;
    m.id = r.requireString("id");
    m.scope = r.requireString("scope");
    m.note = r.requireString("note");
    m.createdAt = r.requireString("createdAt");
    return coding::finish(r, std::move(m), error);
}

MemoryStore::MemoryStore(const Clock& clock, std::function<std::string()> newUuid,
                         StoreFile::Archiver archiver)
    : clock_(clock),
      newUuid_(newUuid ? std::move(newUuid) : std::function<std::string()>(RandomId::uuid)),
      file_("memories.json", kContext, clock, archiver) {}

// Call with the mutex held. The reference points into `kept_` or at a shared empty list, and the
// next `load` or `save` may clear `kept_`, so copy the items before saving.
const std::vector<MemoryStore::Item>& MemoryStore::load() {
    static const std::vector<Item> none;
    if (kept_ && file_.isUnchanged()) return *kept_;
    kept_.reset();
    auto contents = file_.read();
    if (contents.status == StoreFile::Contents::Status::Missing) {
        kept_.emplace();
        return *kept_;
    }
    // `kept_` stays empty here, so the next call tries the file again.
    if (contents.status != StoreFile::Contents::Status::Read) return none;
    // Each note is read on its own, so that one that does not decode costs only itself.
    const auto text = contents.text().substr(StoreFile::byteOrderMarkLength(contents.text()));
    const auto whole = JsonOutline::document(text);
    const auto items = whole ? JsonOutline::items(text, *whole) : std::nullopt;
    if (!items) {
        logTagged(kContext, std::string("decode failed: ") +
                                (contents.document ? "not an array" : "the data is not valid JSON"));
        keptAside_.kept(file_.reject(contents), kKeptAside);
        return none;
    }
    std::vector<Item> read;
    bool repaired = false;
    std::size_t carried = 0;
    std::string firstError;
    for (const auto& range : *items) {
        Item item;
        std::string error = "not valid JSON or a key repeated";
        bool cleaned = false;  // counts only for a note that decodes (the others are kept as they were)
        auto value = StoreFile::parsePiece(range.of(text), cleaned);
        if (value) item.memory = Memory::decode(*value, &error);
        repaired = repaired || (cleaned && item.memory);
        if (!item.memory) {
            item.carried = std::string(range.of(text));
            // The item is not yet in `read`, so its size is the index of this note: the third note
            // is logged as `[2]`.
            if (carried++ == 0) firstError = "[" + std::to_string(read.size()) + "] " + error;
        }
        // Readable or not, each piece becomes one item, which keeps the notes in the order of the
        // file.
        read.push_back(std::move(item));
    }
    if (carried > 0 && !told_) {
        logTagged(kContext, std::to_string(carried) +
                                " notes this version cannot read are kept as they are: " + firstError);
        told_ = true;
    }
    if (repaired) {
        // The original is kept aside, and the notes saved at once with the bad bytes replaced.
        file_.reject(contents);
        // `save` takes its list by value, so a copy goes in; if the write fails, `read` is still
        // whole and is served from memory below.
        auto clean = read;
        if (save(std::move(clean))) return *kept_;
    }
    kept_ = std::move(read);
    return *kept_;
}

std::optional<std::string> MemoryStore::takeUnreadableNotice() {
    std::lock_guard lock(mutex_);
    // The notice about a whole file kept aside goes first; the one about single notes then waits
    // for a later call.
    if (auto notice = keptAside_.take()) return notice;
    if (!told_ || noticeGiven_) return std::nullopt;
    noticeGiven_ = true;
    return std::string(
        "Some saved memories could not be read by this version of Velmora. They are kept unchanged in the "
        "memories file.");
}

bool MemoryStore::save(std::vector<Item> items) {
    // Cleared before writing, so that a failed write leaves nothing cached and the next `load`
    // goes back to the file.
    kept_.reset();
    const std::string nonce = RandomId::uuid();
    json::Json document = json::Json::array();
    std::vector<StoreFile::Carried> carried;
    for (const auto& item : items) {
        if (item.memory) {
            document.push_back(item.memory->encode());
        } else {
            // The number of notes carried so far goes into the marker, so each gets its own number
            // under this save's nonce. The marker holds the note's place in the document, and
            // `write` receives it paired with the original bytes.
            carried.push_back({StoreFile::carriedMarker(nonce, carried.size()), false, item.carried});
            document.push_back(carried.back().marker);
        }
    }
    if (!file_.write(document, carried)) return false;
    kept_ = std::move(items);
    return true;
}

std::vector<Memory> MemoryStore::all() {
    std::lock_guard lock(mutex_);
    std::vector<Memory> out;
    for (const auto& item : load())
        if (item.memory) out.push_back(*item.memory);
    return out;
}

std::optional<Memory> MemoryStore::add(const std::string& scope, const std::string& note) {
    std::lock_guard lock(mutex_);
    const auto& items = load();
    Memory memory;
    for (int attempt = 0; attempt < kIdAttempts && memory.id.empty(); ++attempt) {
        // A UUID starting `3F2A9C01-` gives the id `3f2a9c`.
        auto candidate = text::lowercase(text::prefixCharacters(text::replaceAll(newUuid_(), "-", ""), 6));
        bool taken = false;
        for (const auto& item : items) taken = taken || (item.memory && item.memory->id == candidate);
        // An empty candidate is refused because an empty id means that none was found yet.
        if (!taken && !candidate.empty()) memory.id = candidate;
    }
    if (memory.id.empty()) {
        logTagged(kContext, "no free id for a new memory", LogLevel::Error);
        return std::nullopt;
    }
    memory.scope = scope;
    memory.note = text::trim(note);
    memory.createdAt = Timestamp::now(clock_);
    // `items` refers to `kept_`, which `save` clears, so the new list has to be a copy.
    auto updated = items;
    updated.push_back(Item{memory, {}});
    if (!save(std::move(updated))) return std::nullopt;
    return memory;
}

std::optional<Memory> MemoryStore::remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    // Also a copy, so the erase below leaves `kept_` untouched.
    auto items = load();
    for (auto it = items.begin(); it != items.end(); ++it) {
        // Notes that did not decode have no id to compare, so they cannot be removed here.
        if (!it->memory || it->memory->id != id) continue;
        // Copied out first, since erasing invalidates the iterator.
        Memory removed = *it->memory;
        items.erase(it);
        if (!save(std::move(items))) return std::nullopt;
        return removed;
    }
    return std::nullopt;
}

std::vector<Memory> MemoryStore::matching(const std::string& scopeKey) {
    std::vector<Memory> out;
    for (auto& m : all())
        if (text::equalsIgnoringCase(m.scope, scopeKey)) out.push_back(std::move(m));
    return out;
}

std::vector<Memory> MemoryStore::masterMemories() {
    std::vector<Memory> out;
    for (auto& m : all())
        if (m.scope == "master") out.push_back(std::move(m));
    return out;
}

std::vector<Memory> MemoryStore::songMemories(const std::string& song) {
    return matching("song:" + song);
}

std::vector<Memory> MemoryStore::trackMemories(const std::string& track, const std::string& song) {
    // Track `Bass` in song `Demo` looks for `track:Bass@Demo`, and also finds `track:bass@demo`.
    return matching("track:" + track + "@" + song);
}

std::vector<Memory> MemoryStore::pluginMemories(const std::string& plugin) {
    return matching("plugin:" + plugin);
}

}  // namespace velmora
