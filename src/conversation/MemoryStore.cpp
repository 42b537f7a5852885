#include "conversation/MemoryStore.hpp"

#include "base/RandomId.hpp"
#include "base/RecordCoding.hpp"
#include "base/Text.hpp"
#include "base/Time.hpp"
#include "platform/Log.hpp"

namespace velmora {

using json::Json;

namespace {
constexpr const char* kContext = "MemoryStore";
// Six hex digits give 16.7 million ids; this many clashes in a row means the source is broken.
constexpr int kIdAttempts = 64;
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

const std::vector<Memory>& MemoryStore::load() {
    if (kept_ && file_.isUnchanged()) return *kept_;
    bool repaired = false;
    kept_ = file_.readDecoded(
        [](const Json& document, std::string* error) -> std::optional<std::vector<Memory>> {
            if (!document.is_array()) {
                *error = "not an array";
                return std::nullopt;
            }
            std::vector<Memory> out;
            for (const auto& item : document) {
                auto memory = Memory::decode(item, error);
                if (!memory) return std::nullopt;
                out.push_back(std::move(*memory));
            }
            return out;
        },
        &repaired);
    StoreFile::saveRepaired(kept_, repaired, [this](const auto& clean) { save(clean); });
    if (kept_) return *kept_;
    static const std::vector<Memory> none;
    return none;
}

bool MemoryStore::save(std::vector<Memory> memories) {
    kept_.reset();
    if (!file_.write(coding::encodeList(memories))) return false;
    kept_ = std::move(memories);
    return true;
}

std::vector<Memory> MemoryStore::all() {
    std::lock_guard lock(mutex_);
    return load();
}

std::optional<Memory> MemoryStore::add(const std::string& scope, const std::string& note) {
    std::lock_guard lock(mutex_);
    const auto& memories = load();
    Memory memory;
    for (int attempt = 0; attempt < kIdAttempts && memory.id.empty(); ++attempt) {
        auto candidate = text::lowercase(text::prefixCharacters(text::replaceAll(newUuid_(), "-", ""), 6));
        bool taken = false;
        for (const auto& m : memories) taken = taken || m.id == candidate;
        if (!taken && !candidate.empty()) memory.id = candidate;
    }
    if (memory.id.empty()) {
        logTagged(kContext, "no free id for a new memory", LogLevel::Error);
        return std::nullopt;
    }
    memory.scope = scope;
    memory.note = text::trim(note);
    memory.createdAt = Timestamp::now(clock_);
    auto updated = memories;
    updated.push_back(memory);
    if (!save(std::move(updated))) return std::nullopt;
    return memory;
}

std::optional<Memory> MemoryStore::remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto memories = load();
    for (auto it = memories.begin(); it != memories.end(); ++it) {
        if (it->id != id) continue;
        Memory removed = *it;
        memories.erase(it);
        if (!save(std::move(memories))) return std::nullopt;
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
    return matching("track:" + track + "@" + song);
}

std::vector<Memory> MemoryStore::pluginMemories(const std::string& plugin) {
    return matching("plugin:" + plugin);
}

}  // namespace velmora
