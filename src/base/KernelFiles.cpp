/*
 * Opens files by path without passing through proc's magic links, and tells from an open
 * descriptor whether its file system is one the kernel makes up. A single openat2 call is tried
 * first; where that call is refused or unknown, the same path and flags go to a walk done by hand.
 * The walk holds one descriptor for the folder reached so far and a queue of the names still to
 * go, and a link's target joins the front of that queue. Failures come back as -1 with errno set.
 */
#include "base/KernelFiles.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <string>

#include "base/ScopeExit.hpp"

namespace velmora {

namespace {

// Not in <linux/magic.h>.
constexpr long kConfigFsMagic = 0x62656570;

// The components of `path` in order, empty ones and "." left out.
void pushComponents(std::deque<std::string>& into, const std::string& path) {
    // Collected apart and then inserted in one go, so the order survives: with "c" still to go,
    // the target "a/b" gives a, b, c.
    std::deque<std::string> found;
    std::string::size_type start = 0;
    // Start may equal the size: after "a/" it is 2 and yields an empty part, which is dropped. The
    // step past the last part, size + 1, ends the loop.
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        std::string part = path.substr(start, end - start);
        if (!part.empty() && part != ".") found.push_back(std::move(part));
        start = end + 1;
    }
    into.insert(into.begin(), found.begin(), found.end());
}

// Whether the folder open as `fd` is on a proc file system.
bool onProc(int fd) {
    struct statfs system {};
    // A file system that cannot be told counts as proc, so a link found there is refused.
    return ::fstatfs(fd, &system) != 0 || system.f_type == PROC_SUPER_MAGIC;
}

}  // namespace

int openFollowingLinksOneByOne(const std::filesystem::path& path, int flags) {
    const std::string& name = path.native();
    if (name.empty() || name.find('\0') != std::string::npos) {
        errno = ENOENT;
        return -1;
    }
    constexpr int kMostLinks = 40;  // as the system follows at most
    int folder = ::open(name.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return -1;
    // Captured by reference, so whichever folder the walk stands in on leaving is the one closed.
    // Hence a new folder is opened before the old one is closed: a failed open leaves a valid
    // descriptor here.
    ScopeExit closing([&folder] { ::close(folder); });
    std::deque<std::string> left;
    pushComponents(left, name);
    int links = 0;
    // A path ending in "/" names a folder.
    const bool folderOnly = name.back() == '/';
    while (!left.empty()) {
        const std::string part = std::move(left.front());
        left.pop_front();
        const bool last = left.empty();
        if (part != "..") {
            struct stat found {};
            if (::fstatat(folder, part.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) return -1;
            if (S_ISLNK(found.st_mode)) {
                // What counts is where the link itself lies, not where it points, so the test
                // comes before the target is read. Forty links pass; the forty-first gives ELOOP,
                // which also ends a loop of links.
                if (onProc(folder) || ++links > kMostLinks) {
                    errno = ELOOP;
                    return -1;
                }
                // One byte more than the reported size shows a cut: a 5-byte target gets a buffer
                // of 6, and a length of 6 means there may be more. A reported size of 0 gets 4096
                // bytes.
                std::string target(static_cast<std::size_t>(found.st_size > 0 ? found.st_size : 4095) + 1,
                                   '\0');
                const auto length = ::readlinkat(folder, part.c_str(), target.data(), target.size());
                if (length < 0) return -1;
                if (static_cast<std::size_t>(length) >= target.size()) {
                    errno = ENAMETOOLONG;  // it grew since it was looked at
                    return -1;
                }
                target.resize(static_cast<std::size_t>(length));
                if (target.empty()) {
                    errno = ENOENT;
                    return -1;
                }
                // An absolute target starts again from the root; a relative one goes on from the
                // folder holding the link, which is still open.
                if (target.front() == '/') {
                    const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                    if (root < 0) return -1;
                    ::close(folder);
                    folder = root;
                }
                pushComponents(left, target);
                // A target such as "/" or "." adds no names, so nothing may be left to open but
                // the folder itself.
                if (left.empty()) break;  // the link names the folder reached
                continue;
            }
            // O_NOFOLLOW keeps a link put in this place since the look above from being followed
            // unchecked.
            if (last && !folderOnly) return ::openat(folder, part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
        }
        // ".." comes here unexamined and leads to the parent of the folder really reached, which
        // after a link is not the one written in the path.
        const int next = ::openat(folder, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return -1;
        ::close(folder);
        folder = next;
    }
    // The path names a folder: the root, "..", or one named with "/" after it.
    return ::openat(folder, ".", flags | O_CLOEXEC);
}

int openWithoutMagicLinks(const std::filesystem::path& path, int flags) {
    const std::string& name = path.native();
    // The system call would read the name only up to the NUL and open a different file.
    if (name.find('\0') != std::string::npos) {
        errno = ENOENT;
        return -1;
    }
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, name.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // Refused by a filter of system calls as well as missing from an old kernel.
    if (errno == ENOSYS || errno == EPERM) return openFollowingLinksOneByOne(path, flags);
    return -1;
}

bool onKernelMadeFileSystem(int fd) {
    struct statfs system {};
    if (::fstatfs(fd, &system) != 0) return true;
    switch (static_cast<long>(system.f_type)) {
        case PROC_SUPER_MAGIC:
        case SYSFS_MAGIC:
        case CGROUP_SUPER_MAGIC:
        case CGROUP2_SUPER_MAGIC:
        case DEBUGFS_MAGIC:
        case TRACEFS_MAGIC:
        case kConfigFsMagic:
        case SECURITYFS_MAGIC:
        case EFIVARFS_MAGIC:
        case BPF_FS_MAGIC:
        case PSTOREFS_MAGIC:
            return true;
        default:
            return false;
    }
}

}  // namespace velmora
