#pragma once

#include <filesystem>

namespace velmora {

// Opens `path` with `flags` (open(2)'s) as the system would, but never through one of proc's magic
// links: /proc/<pid>/fd/N, /dev/fd/N and /dev/stdin lead to whatever file a process holds open,
// even one long removed from every folder, so a path through one names no file anybody can see. The
// descriptor, or -1 with errno set (ELOOP for such a path). Ordinary links are followed.
int openWithoutMagicLinks(const std::filesystem::path& path, int flags);

// openWithoutMagicLinks on a kernel without openat2: the path's links are followed one at a time and
// the path is refused when one of them lies on a proc file system. Each step is opened beneath the
// one before it, so what is checked is what is used.
int openFollowingLinksOneByOne(const std::filesystem::path& path, int flags);

// Whether the open file lies on one of the file systems the kernel makes up as they are read (proc,
// sysfs, cgroup, debugfs and their kind): a file there says it is regular, yet holds the state of the
// system or of the process reading it. One whose file system cannot be told counts as such.
bool onKernelMadeFileSystem(int fd);

}  // namespace velmora
