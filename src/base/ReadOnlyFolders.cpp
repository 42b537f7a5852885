#include "base/ReadOnlyFolders.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <vector>

namespace velmora {

namespace fs = std::filesystem;

namespace {

std::mutex& guard() {
    static std::mutex m;
    return m;
}

std::vector<fs::path>& folders() {
    static std::vector<fs::path> registered;
    return registered;
}

fs::path resolved(const fs::path& path) {
    std::error_code ec;
    auto absolute = fs::absolute(path, ec);
    if (ec) return path.lexically_normal();
    auto full = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : full;
}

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

ReadOnlyFolder::ReadOnlyFolder(const fs::path& folder) : folder_(resolved(folder)) {
    std::lock_guard lock(guard());
    folders().push_back(folder_);
}

ReadOnlyFolder::~ReadOnlyFolder() {
    std::lock_guard lock(guard());
    auto& all = folders();
    if (auto it = std::find(all.begin(), all.end(), folder_); it != all.end()) all.erase(it);
}

bool writableAt(const fs::path& path) {
    std::lock_guard lock(guard());
    if (folders().empty()) return true;
    const auto full = resolved(path);
    return std::none_of(folders().begin(), folders().end(),
                        [&](const fs::path& folder) { return inside(full, folder); });
}

}  // namespace velmora
