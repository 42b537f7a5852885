/*
 * Keeps one list, shared by the whole process, of folders that must not be written to. An object's
 * constructor adds its entry and its destructor takes it out; the questions compare a path with
 * each entry. One mutex guards every access to the list, and both sides are resolved the same way,
 * so that links or relative paths do not hide a match.
 */
#include "base/ReadOnlyFolders.hpp"

#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace velmora {

namespace fs = std::filesystem;

namespace {

std::mutex& guard() {
    static std::mutex m;
    return m;
}

struct Registered {
    fs::path folder;
    std::string why;
    const ReadOnlyFolder* owner;
};

std::vector<Registered>& folders() {
    static std::vector<Registered> registered;
    return registered;
}

fs::path resolved(const fs::path& path) {
    std::error_code ec;
    auto absolute = fs::absolute(path, ec);
    if (ec) return path.lexically_normal();
    auto full = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : full;
}

// Compares whole components, so "/a/bc" is not inside "/a/b", while a folder is inside itself.
bool inside(const fs::path& path, const fs::path& folder) {
    auto f = folder.begin();
    auto p = path.begin();
    for (; f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // a trailing separator
        if (p == path.end() || *f != *p) return false;
    }
    return true;
}

}  // namespace

ReadOnlyFolder::ReadOnlyFolder(const fs::path& folder, std::string why)
    : folder_(resolved(folder)), why_(std::move(why)) {
    std::lock_guard lock(guard());
    folders().push_back({folder_, why_, this});
}

ReadOnlyFolder::~ReadOnlyFolder() {
    std::lock_guard lock(guard());
    auto& all = folders();
    // Matched by owner, not by folder: when two objects name the same folder, it stays read-only
    // until both are gone.
    std::erase_if(all, [this](const Registered& r) { return r.owner == this; });
}

std::optional<std::string> readOnlyBecause(const fs::path& path) {
    std::lock_guard lock(guard());
    // With nothing registered, the answer needs no look at the file system.
    if (folders().empty()) return std::nullopt;
    const auto full = resolved(path);
    for (const auto& r : folders())
        if (inside(full, r.folder)) return r.why;
    return std::nullopt;
}

bool writableAt(const fs::path& path) {
    return !readOnlyBecause(path);
}

}  // namespace velmora
