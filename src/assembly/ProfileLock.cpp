#include "assembly/ProfileLock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace velmora {

ProfileLock::ProfileLock(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const auto file = folder / kFileName;
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        refusal_ = "cannot open " + file.string() + ": " + std::strerror(errno);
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
        refusal_ = error == EWOULDBLOCK ? "it is in use by another running Velmora"
                                        : "cannot lock " + file.string() + ": " + std::strerror(error);
        return;
    }
    fd_ = fd;
}

ProfileLock::~ProfileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

}  // namespace velmora
