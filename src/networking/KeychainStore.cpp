/*
 * Keeps string values in one JSON file, with every read and change made under a single
 * process-wide mutex. Changes go through update, which reads the file afresh, edits a copy in
 * memory and writes the whole of it back; the two Unlocked helpers expect the mutex to be held.
 */
#include "networking/KeychainStore.hpp"

#include <mutex>

#include "base/AtomicFile.hpp"
#include "base/Json.hpp"
#include "base/ReadOnlyFolders.hpp"
#include "platform/Log.hpp"
#include "support/AppPaths.hpp"

namespace velmora::KeychainStore {

namespace fs = std::filesystem;

namespace {

// Recursive because update runs its callbacks with the lock held, and they may call back into the
// store on the same thread. A save made inside `change` is lost, though, when the outer update
// then writes its earlier copy.
std::recursive_mutex& fileMutex() {
    static std::recursive_mutex m;
    return m;
}

Contents readUnlocked() {
    auto bytes = readWholeFile(storeURL());
    if (!bytes) return {};
    auto parsed = json::parse(*bytes);
    // Declared after `parsed`, so it is destroyed first, while `parsed` still exists, on every
    // return below.
    const json::DismantleOnExit parsedGoes(parsed);
    if (!parsed || !parsed->is_object()) return {};
    Contents contents;
    for (auto it = parsed->begin(); it != parsed->end(); ++it) {
        if (!it->is_string()) return {};
        contents[it.key()] = it->get<std::string>();
    }
    return contents;
}

void writeUnlocked(const Contents& contents) {
    json::Json object = json::Json::object();
    const json::DismantleOnExit objectGoes(object);
    for (const auto& [key, value] : contents) object[key] = value;
    // The temporary file is owner-only from its creation, so no token is ever readable by others.
    if (auto result = writeFileAtomically(storeURL(), json::dumpCompact(object)); !result)
        logTagged("KeychainStore", "write failed: " + result.error, LogLevel::Error);
}

}  // namespace

fs::path storeURL() {
    fs::path folder = AppPaths::appSupportDirectory();
    std::error_code ec;
    // A failure lands in `ec` and is ignored, so the path is returned either way.
    if (writableAt(folder)) fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    return folder / kFileName;
}

Contents readAll() {
    std::lock_guard lock(fileMutex());
    return readUnlocked();
}

std::optional<std::string> read(const std::string& key) {
    auto contents = readAll();
    auto it = contents.find(key);
    if (it == contents.end()) return std::nullopt;
    return it->second;
}

void save(const std::string& value, const std::string& key) {
    update([&](Contents& c) {
        c[key] = value;
        return true;
    });
}

void remove(const std::string& key) {
    update([&](Contents& c) {
        c.erase(key);
        return true;
    });
}

bool update(const std::function<bool(Contents&)>& change, const std::function<void()>& written) {
    std::lock_guard lock(fileMutex());
    Contents contents = readUnlocked();
    // The edits were made to a local copy, so returning here leaves the file as it was.
    if (!change(contents)) return false;
    writeUnlocked(contents);
    if (written) written();
    return true;
}

}  // namespace velmora::KeychainStore
