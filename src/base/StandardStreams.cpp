#include "base/StandardStreams.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace velmora {

void openClosedStandardStreams() noexcept {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is taken, so the lower closed ones are filled first and this open lands
        // on fd itself; anything else (it could not be opened) is closed again.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != -1 && opened != fd) ::close(opened);
    }
}

}  // namespace velmora
