#pragma once

#include <filesystem>
#include <string_view>

namespace velmora {

// What a listed name is, as the folder holds it: a link is reported as a link, never followed.
enum class ListedKind { file, folder, link, other };

// Lists the entries of `folder` (never "." nor "..") in the order the system gives them, each to
// `visit(name, kind)`. The system's own calls do the listing: the standard library's directory
// iteration makes each entry inside code that may not throw, so memory running out there ends the
// process, where here it is an exception from `visit` like any other (the folder is closed on every
// way out). False when the folder cannot be opened or its listing breaks off.
template <class Visit>
bool listFolder(const std::filesystem::path& folder, Visit&& visit);

namespace detail {
// A folder open for listing; closed when it dies.
class FolderReader {
  public:
    explicit FolderReader(const std::filesystem::path& folder) noexcept;
    ~FolderReader();
    FolderReader(const FolderReader&) = delete;
    FolderReader& operator=(const FolderReader&) = delete;
    bool opened() const noexcept { return dir_ != nullptr; }
    // The next entry; false at the end (`failed` tells whether the listing broke off).
    bool next(std::string_view& name, ListedKind& kind, bool& failed) noexcept;

  private:
    void* dir_ = nullptr;
};
}  // namespace detail

template <class Visit>
bool listFolder(const std::filesystem::path& folder, Visit&& visit) {
    detail::FolderReader reader(folder);
    if (!reader.opened()) return false;
    std::string_view name;
    ListedKind kind = ListedKind::other;
    bool failed = false;
    while (reader.next(name, kind, failed)) visit(name, kind);
    return !failed;
}

}  // namespace velmora
