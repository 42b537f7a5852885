// Closed standard streams are opened on /dev/null, so the next file opened never takes their number.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "base/StandardStreams.hpp"

namespace velmora {
namespace {

bool isDevNull(int fd) {
    struct stat a {
    }, b{};
    return ::fstat(fd, &a) == 0 && ::stat("/dev/null", &b) == 0 && S_ISCHR(a.st_mode) &&
           a.st_rdev == b.st_rdev;
}

// Runs in a child: closes the given streams, mends them, and checks each is /dev/null (with the
// direction a stream is used in) and that a file opened next gets a number above 2. The exit code
// says which check failed.
int closeMendAndCheck(const std::vector<int>& closed) {
    for (int fd : closed) ::close(fd);
    openClosedStandardStreams();
    for (int fd : closed) {
        if (!isDevNull(fd)) return 10 + fd;
        const int mode = ::fcntl(fd, F_GETFL) & O_ACCMODE;
        if (mode != (fd == 0 ? O_RDONLY : O_WRONLY)) return 20 + fd;
    }
    const int next = ::open("/dev/zero", O_RDONLY);
    if (next <= 2) return 30;
    if (::write(1, "", 0) < 0) return 31;
    return 0;
}

TEST(StandardStreams, EachClosedStreamIsOpenedOnDevNullAndAnOpenOneIsLeftAlone) {
    const std::vector<std::vector<int>> cases{{0}, {1}, {2}, {1, 2}, {0, 1, 2}, {0, 2}};
    for (const auto& closed : cases) {
        SCOPED_TRACE(::testing::PrintToString(closed));
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0) ::_exit(closeMendAndCheck(closed));
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    // Open streams stay what they are.
    struct stat before {
    }, after{};
    ASSERT_EQ(::fstat(2, &before), 0);
    openClosedStandardStreams();
    ASSERT_EQ(::fstat(2, &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_dev, after.st_dev);
}

}  // namespace
}  // namespace velmora
