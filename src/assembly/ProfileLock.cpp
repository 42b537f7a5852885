#include "assembly/ProfileLock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace velmora {

ProfileLock::ProfileLock(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        refusal_ = "cannot open " + folder.string() + ": " + std::strerror(errno);
        return;
    }
    take(dir, folder);
    ::close(dir);
}

ProfileLock::ProfileLock(int folderDescriptor, const std::filesystem::path& folder) {
    take(folderDescriptor, folder);
}

void ProfileLock::take(int folderDescriptor, const std::filesystem::path& folder) {
    const auto file = folder / kFileName;
    // Never through a link: a dangling one would create its target wherever it points, and a lock
    // on another file says nothing about this profile.
    const int fd =
        ::openat(folderDescriptor, kFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        refusal_ = error == ELOOP    ? file.string() + " is a link, not the profile's own lock file"
                   : error == EISDIR ? file.string() + " is not a regular file"
                                     : "cannot open " + file.string() + ": " + std::strerror(error);
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        refusal_ = file.string() + " is not a regular file";
        return;
    }
    // A lock of the open file itself (not of the process), so a second open in this process is
    // refused too.
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        ::close(fd);
        refusal_ =
            error == EWOULDBLOCK ? kInUse : "cannot lock " + file.string() + ": " + std::strerror(error);
        return;
    }
    fd_ = fd;
}

ProfileLock::~ProfileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

}  // namespace velmora
