#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/Json.hpp"
#include "conversation/StoreFile.hpp"
#include "platform/Clock.hpp"

namespace velmora {

// A note that outlives a chat. `scope` is "master", "song:<project>", "track:<track>@<project>"
// or "plugin:<plug-in>"; the store keeps whatever text it is given.
struct Memory {
    std::string id;  // six lower-case hexadecimal digits
    std::string scope;
    std::string note;
    std::string createdAt;

    bool operator==(const Memory&) const = default;
    json::Json encode() const;
    static std::optional<Memory> decode(const json::Json& j, std::string* error = nullptr);
};

// Every memory of the user in "memories.json" (a JSON array, oldest first). Each operation works
// under the store's lock on the memories of the file; adding and removing write it back atomically.
// What was decoded is kept only while the file is the version it was read from or written as. A
// note that does not decode is not shown, and is written back in its place as the bytes it was.
class MemoryStore {
  public:
    // `newUuid` gives the random UUID texts from which ids are cut (replaceable to force clashes).
    explicit MemoryStore(const Clock& clock, std::function<std::string()> newUuid = {},
                         StoreFile::Archiver archiver = &AppPaths::archiveCorruptFile);

    std::vector<Memory> all();
    // The stored memory; nothing when it could not be stored (the caller must not report it saved).
    std::optional<Memory> add(const std::string& scope, const std::string& note);
    // The removed memory (the first with exactly that id); nothing when there is none, or when the
    // file could not be written and the memory is therefore still there.
    std::optional<Memory> remove(const std::string& id);

    std::vector<Memory> masterMemories();
    // Scope texts compared whole, ignoring letter case.
    std::vector<Memory> songMemories(const std::string& song);
    std::vector<Memory> trackMemories(const std::string& track, const std::string& song);
    std::vector<Memory> pluginMemories(const std::string& plugin);

    const std::filesystem::path& fileURL() const { return file_.path(); }

    // Once, after a read found notes this version cannot read, or kept the whole file aside in a copy:
    // the words that tell the user so (the copy named).
    std::optional<std::string> takeUnreadableNotice();

    // One note of the file: a memory, or the bytes of one that does not decode, kept in its place.
    struct Item {
        std::optional<Memory> memory;
        std::string carried;
    };

  private:
    const std::vector<Item>& load();
    // Writes the items; they are kept as the file's content when the write landed.
    bool save(std::vector<Item> items);
    std::vector<Memory> matching(const std::string& scopeKey);

    const Clock& clock_;
    std::function<std::string()> newUuid_;
    std::mutex mutex_;
    StoreFile file_;
    std::optional<std::vector<Item>> kept_;  // the content of the version file_ knows
    bool told_ = false;                      // notes that do not decode were logged once
    bool noticeGiven_ = false;               // ... and the user was told
    KeptAsideNotice keptAside_;              // a file read as no notes is kept in a copy
};

}  // namespace velmora
