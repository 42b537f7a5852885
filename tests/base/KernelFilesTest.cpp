#include "base/KernelFiles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/ScopeExit.hpp"
#include "testing/TempDir.hpp"

namespace velmora {
namespace {

using Opener = int (*)(const std::filesystem::path&, int);

struct NamedOpener {
    const char* name;
    Opener open;
};

const NamedOpener kOpeners[] = {
    {"openat2", &openWithoutMagicLinks},
    {"links one at a time", &openFollowingLinksOneByOne},
};

// The file's identity, or none when it cannot be looked at.
std::optional<std::pair<dev_t, ino_t>> identity(int fd) {
    struct stat found {};
    if (fd < 0 || ::fstat(fd, &found) != 0) return std::nullopt;
    return std::pair{found.st_dev, found.st_ino};
}

// What an opener makes of a path: the file it opened, or the error.
struct Opened {
    std::optional<std::pair<dev_t, ino_t>> file;
    int error = 0;
};

Opened openWith(Opener open, const std::filesystem::path& path) {
    errno = 0;
    const int fd = open(path, O_RDONLY | O_NONBLOCK);
    Opened result{identity(fd), fd < 0 ? errno : 0};
    if (fd >= 0) ::close(fd);
    return result;
}

// Ordinary paths and links (absolute, relative, chained, through a linked folder, with "..") open the
// file they name, as open(2) does; a path through a magic link of proc (a descriptor's entry, however
// it is reached) is refused even when the file it leads to is one any path could open.
TEST(OpenWithoutMagicLinks, FollowsOrdinaryLinksAndRefusesProcsMagicOnes) {
    testing::TempDir dir;
    const auto file = dir.path() / "shot.png";
    std::ofstream(file) << "picture";
    std::filesystem::create_directory(dir.path() / "inner");
    std::filesystem::create_symlink(file, dir.path() / "absolute.png");
    std::filesystem::create_symlink("shot.png", dir.path() / "relative.png");
    std::filesystem::create_symlink("relative.png", dir.path() / "chained.png");
    std::filesystem::create_symlink(dir.path() / "inner", dir.path() / "folder");
    std::filesystem::create_symlink("../shot.png", dir.path() / "inner" / "up.png");
    std::filesystem::create_symlink("loop-b", dir.path() / "loop-a");
    std::filesystem::create_symlink("loop-a", dir.path() / "loop-b");

    // A file this process holds open after it was removed, and links to its entry.
    const auto removed = dir.path() / "removed.png";
    std::ofstream(removed) << "gone";
    const int held = ::open(removed.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const ScopeExit closing([held] { ::close(held); });
    ASSERT_EQ(::unlink(removed.c_str()), 0);
    const std::string entry = "/proc/self/fd/" + std::to_string(held);
    std::filesystem::create_symlink(entry, dir.path() / "entry.png");
    std::filesystem::create_symlink("/dev/fd/" + std::to_string(held), dir.path() / "devfd.png");
    // A file that is still in its folder, reached through its descriptor's entry.
    const int shown = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(shown, 0);
    const ScopeExit closingShown([shown] { ::close(shown); });

    const auto expected = identity(shown);
    ASSERT_TRUE(expected);
    for (const auto& opener : kOpeners) {
        SCOPED_TRACE(opener.name);
        for (const char* path : {"shot.png", "absolute.png", "relative.png", "chained.png", "folder/up.png",
                                 "inner/../shot.png", "folder/../shot.png"}) {
            SCOPED_TRACE(path);
            const auto opened = openWith(opener.open, dir.path() / path);
            EXPECT_EQ(opened.file, expected) << "error " << opened.error;
        }
        // Relative to the working folder as well.
        {
            const auto before = std::filesystem::current_path();
            std::filesystem::current_path(dir.path() / "inner");
            const ScopeExit back([&before] { std::filesystem::current_path(before); });
            EXPECT_EQ(openWith(opener.open, "up.png").file, expected);
            EXPECT_EQ(openWith(opener.open, "../chained.png").file, expected);
        }
        for (const std::string& path :
             {entry, "/proc/self/fd/" + std::to_string(shown),
              "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(held),
              "/dev/fd/" + std::to_string(held), std::string("/dev/stdin"),
              (dir.path() / "entry.png").string(), (dir.path() / "devfd.png").string()}) {
            SCOPED_TRACE(path);
            const auto opened = openWith(opener.open, path);
            EXPECT_FALSE(opened.file);
            EXPECT_EQ(opened.error, ELOOP);
        }
        EXPECT_EQ(openWith(opener.open, dir.path() / "missing.png").error, ENOENT);
        EXPECT_EQ(openWith(opener.open, dir.path() / "loop-a").error, ELOOP);
        EXPECT_EQ(openWith(opener.open, dir.path() / "shot.png" / "below").error, ENOTDIR);
        EXPECT_EQ(openWith(opener.open, std::string("shot\0png", 8)).error, ENOENT);
    }
}

// The file systems the kernel makes up as they are read are told from those that keep files.
TEST(OnKernelMadeFileSystem, TellsTheKernelsFileSystemsFromOrdinaryOnes) {
    int told = 0;
    for (const char* path :
         {"/proc/self/cmdline", "/sys/devices/system/cpu/online", "/sys/fs/cgroup/memory/cgroup.procs",
          "/sys/fs/cgroup/unified/cgroup.procs", "/sys/fs/cgroup/cgroup.procs", "/sys/kernel/security"}) {
        const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;  // not mounted here
        SCOPED_TRACE(path);
        EXPECT_TRUE(onKernelMadeFileSystem(fd));
        ::close(fd);
        ++told;
    }
    EXPECT_GE(told, 2);
    testing::TempDir dir;
    std::ofstream(dir.path() / "shot.png") << "picture";
    const int fd = ::open((dir.path() / "shot.png").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(onKernelMadeFileSystem(fd));
    ::close(fd);
    EXPECT_TRUE(onKernelMadeFileSystem(-1)) << "a file that cannot be told counts as the kernel's";
}

}  // namespace
}  // namespace velmora
