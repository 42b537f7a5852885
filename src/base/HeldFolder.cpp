/*
 * Ties changes in a folder to an open descriptor instead of a path. Each HeldFolder enters its
 * descriptor in a process-wide list guarded by one mutex, and a SweptFolder looks there for the
 * innermost held folder around its path and opens its way down from it. The SweptFolder then works
 * with the *at calls on its own descriptor, after checking that a name is a single entry and, for
 * changes, that the folder is writable. A SweptFolder that could not be opened keeps -1, and its
 * operations then fail.
 */
#include "base/HeldFolder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "base/ReadOnlyFolders.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

std::mutex& guard() {
    static std::mutex m;
    return m;
}

// The descriptor is borrowed: the HeldFolder at `owner` closes it. The owner's address is what
// identifies the record when it is taken out.
struct Registered {
    fs::path folder;
    int fd;
    const HeldFolder* owner;
};

// To be read or changed only with guard() locked.
std::vector<Registered>& held() {
    static std::vector<Registered> registered;
    return registered;
}

// The path made absolute and normal by its text alone (no link is looked at), without a trailing
// separator.
fs::path plain(const fs::path& path) {
    std::error_code ec;
    auto absolute = fs::absolute(path, ec);
    auto normal = (ec ? path : absolute).lexically_normal();
    // "/a/b/" normalises to a path with an empty last component, and its parent is "/a/b". The
    // root is left alone.
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
        normal = normal.parent_path();
    return normal;
}

// The components that lead from `folder` to `path`; nothing when `path` does not lie in `folder`.
std::optional<std::vector<std::string>> below(const fs::path& path, const fs::path& folder) {
    // Whole components are compared, so "/p2" is not in "/p". For "/p/a/b" in "/p" the result is
    // "a", "b"; for "/p" itself it is an empty list, which still counts as inside.
    auto f = folder.begin();
    auto p = path.begin();
    for (; f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;
        if (p == path.end() || *f != *p) return std::nullopt;
    }
    std::vector<std::string> names;
    for (; p != path.end(); ++p) {
        if (p->empty() || *p == ".") continue;
        // A step upwards could lead out of the folder again, so it is refused.
        if (*p == "..") return std::nullopt;
        names.push_back(p->string());
    }
    return names;
}

// O_NOFOLLOW guards only the last component of what is opened, which is why openDown goes one name
// at a time.
constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens `names` one after the other from the open folder `from`, never through a link; -1 when one
// is a link, is not a folder or cannot be opened.
int openDown(int from, const std::vector<std::string>& names) {
    // A descriptor of its own, so that the loop can close each level without closing the caller's
    // `from`. With no names it is the result.
    int fd = ::openat(from, ".", kOpenFolder);
    for (const auto& name : names) {
        if (fd < 0) break;
        const int next = ::openat(fd, name.c_str(), kOpenFolder);
        ::close(fd);
        fd = next;
    }
    return fd;
}

// The names in the open folder `dir` (without "." and ".."); nothing when it cannot be listed.
std::optional<std::vector<std::string>> namesIn(int dir) {
    // Opened anew instead of duplicated: a duplicate would share its read position with `dir`, and
    // a second listing would start where the first ended. closedir closes this one.
    const int own = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return std::nullopt;
    DIR* listing = ::fdopendir(own);
    if (!listing) {
        ::close(own);
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
    return names;
}

std::optional<SweptFolder::Entry> entryAt(int dir, const std::string& name) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    // Seconds and nanoseconds are joined in one count: 5 s and 7 ns give 5'000'000'007.
    return SweptFolder::Entry{
        name, S_ISDIR(st.st_mode),
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace

HeldFolder::HeldFolder(const fs::path& folder, int descriptor) : folder_(plain(folder)), fd_(descriptor) {
    std::lock_guard lock(guard());
    held().push_back({folder_, fd_, this});
}

HeldFolder::~HeldFolder() {
    {
        std::lock_guard lock(guard());
        // Taken out of the list before the descriptor is closed, so that no SweptFolder starts
        // from a number that is closed or already reused.
        std::erase_if(held(), [this](const Registered& r) { return r.owner == this; });
    }
    if (fd_ >= 0) ::close(fd_);
}

SweptFolder::SweptFolder(const fs::path& folder) : path_(plain(folder)) {
    const auto& path = path_;
    // Held until the constructor returns, which keeps the holder's record and its descriptor valid
    // while openDown works from it.
    std::lock_guard lock(guard());
    const Registered* holder = nullptr;
    std::vector<std::string> names;
    for (const auto& r : held()) {
        auto inside = below(path, r.folder);
        if (!inside || r.fd < 0) continue;
        // All folders that contain the path lie on one line of ancestors, so the longest is the
        // innermost. With "/p" and "/p/q" held, "/p/q/r" is opened from "/p/q" by the single name
        // "r".
        if (!holder || r.folder.string().size() > holder->folder.string().size()) {
            holder = &r;
            names = std::move(*inside);
        }
    }
    if (holder) {
        // A failure here is final: there is no second try by path.
        fd_ = openDown(holder->fd, names);
        return;
    }
    if (!held().empty() || !path.has_filename()) return;
    const int parent = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return;
    // Only the folder's own name is kept from being a link; links in the parent's path are
    // followed.
    fd_ = ::openat(parent, path.filename().c_str(), kOpenFolder);
    ::close(parent);
}

SweptFolder::~SweptFolder() {
    if (fd_ >= 0) ::close(fd_);
}

bool SweptFolder::pathLeadsHere() const {
    struct stat named {};
    struct stat open {};
    // Device and inode together identify a folder, whatever path led to it.
    return fd_ >= 0 && ::stat(path_.c_str(), &named) == 0 && ::fstat(fd_, &open) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

std::optional<std::vector<SweptFolder::Entry>> SweptFolder::entries() const {
    if (fd_ < 0) return std::nullopt;
    auto names = namesIn(fd_);
    if (!names) return std::nullopt;
    std::vector<Entry> out;
    // An entry that went away after the listing is left out and does not fail the whole call.
    for (const auto& name : *names)
        if (auto found = entryAt(fd_, name)) out.push_back(std::move(*found));
    return out;
}

std::optional<SweptFolder::Entry> SweptFolder::entry(const std::string& name) const {
    if (fd_ < 0) return std::nullopt;
    return entryAt(fd_, name);
}

bool SweptFolder::remove(const std::string& name) const {
    return changeable(name) && removeEntryAt(fd_, name);
}

bool SweptFolder::create(const std::string& name, std::string_view bytes) const {
    if (!changeable(name)) return false;
    // O_EXCL makes the call fail when the name is taken, even by a dangling link, so nothing
    // existing is overwritten.
    const int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    int error = 0;  // of the first step that failed
    // A write may take only part of the bytes, so the rest is offered again from `done`. An
    // interrupted call is repeated, and one that writes nothing counts as an I/O error.
    for (std::size_t done = 0; !error && done < bytes.size();) {
        const auto wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote > 0)
            done += static_cast<std::size_t>(wrote);
        else
            error = wrote < 0 ? errno : EIO;
    }
    // Synced and closed even after a failed write, so the descriptor is not leaked; the first
    // error is the one kept.
    if (::fsync(fd) != 0 && !error) error = errno;
    if (::close(fd) != 0 && !error) error = errno;
    if (!error) return true;
    ::unlinkat(fd_, name.c_str(), 0);
    // Set again because the removal may have changed it.
    errno = error;
    return false;
}

bool SweptFolder::rename(const std::string& from, const std::string& to) const {
    return changeable(from) && changeable(to) && ::renameat(fd_, from.c_str(), fd_, to.c_str()) == 0;
}

int SweptFolder::openToRead(const std::string& name) const {
    if (!oneName(name)) return -1;
    // Opened without waiting, so that a FIFO in its place does not block; only a regular file is kept.
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    // The type is checked on the open descriptor, so a later change of the name cannot affect the
    // answer.
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

bool SweptFolder::leadsTo(const std::string& name, int descriptor) const {
    struct stat entry {};
    struct stat open {};
    return oneName(name) && descriptor >= 0 && ::fstatat(fd_, name.c_str(), &entry, 0) == 0 &&
           ::fstat(descriptor, &open) == 0 && entry.st_dev == open.st_dev && entry.st_ino == open.st_ino;
}

// The checks below say why they refuse in errno, as a failed call would.
bool SweptFolder::oneName(const std::string& name) const {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        errno = EINVAL;
        return false;
    }
    return true;
}

bool SweptFolder::changeable(const std::string& name) const {
    if (!oneName(name)) return false;
    // A folder of a profile that another run holds is that run's to change.
    if (writableAt(path_)) return true;
    errno = EROFS;
    return false;
}

// A folder that cannot be listed gives the same empty list as an empty one.
std::vector<std::string> entryNamesAt(int dir) {
    return namesIn(dir).value_or(std::vector<std::string>{});
}

bool removeEntryAt(int dir, const std::string& name) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(dir, name.c_str(), 0) == 0;
    const int inner = ::openat(dir, name.c_str(), kOpenFolder);
    if (inner < 0) return false;
    bool all = true;
    // The names are collected before anything is removed, and a child that fails does not stop the
    // others. The folder itself goes only when all of them went.
    for (const auto& child : entryNamesAt(inner))
        if (!removeEntryAt(inner, child)) all = false;
    ::close(inner);
    return all && ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace velmora
