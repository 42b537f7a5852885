#include "support/AppPaths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/ReadOnlyFolders.hpp"
#include "base/Text.hpp"
#include "base/Time.hpp"
#include "base/XdgFolder.hpp"
#include "platform/Log.hpp"

namespace velmora::AppPaths {

namespace fs = std::filesystem;

namespace {
fs::path baseFolder() {
    if (const char* over = std::getenv(kSupportDirEnv); over && *over) return fs::path(over);
    return xdgFolder(XdgFolder::Data) / "Velmora";
}

void createOwnerOnly(const fs::path& folder) {
    std::error_code ec;
    // Create each missing level owner-only; existing folders are left as they are.
    fs::path partial;
    for (const auto& part : folder) {
        partial /= part;
        if (fs::exists(partial, ec)) continue;
        if (fs::create_directory(partial, ec))
            fs::permissions(partial, fs::perms::owner_all, fs::perm_options::replace, ec);
    }
}
}  // namespace

fs::path supportDirectoryPath() {
    return baseFolder();
}

fs::path appSupportDirectory(const std::optional<std::string>& subdirectory) {
    fs::path folder = baseFolder();
    if (subdirectory && !subdirectory->empty()) folder /= *subdirectory;
    if (writableAt(folder)) createOwnerOnly(folder);
    return folder;
}

namespace {
enum class CopyOutcome { Copied, NameTaken, Failed, NotAFile };

// Copies `from` to the new file `to` (created exclusively, owner-only) and flushes the copy and its
// folder entry to disk, so that the copy survives a crash right after the original is replaced.
// With a `source` descriptor, its first `sourceSize` bytes are copied (the bytes a reader took from
// it), and `from` is not opened at all.
CopyOutcome copyDurably(const fs::path& from, const fs::path& to, std::string& error, int source = -1,
                        std::uint64_t sourceSize = 0) {
    auto fail = [&](const char* what) {
        error = std::string(what) + ": " + std::strerror(errno);
        return CopyOutcome::Failed;
    };
    int in = -1;
    std::uint64_t size = sourceSize;
    if (source >= 0) {
        // Its own open file description, so that the reader's offset is left alone.
        in = ::open(("/proc/self/fd/" + std::to_string(source)).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (in < 0) return fail("reopen");
    } else {
        // Opened without waiting for a FIFO's writer; only a regular file holds anything to keep.
        in = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (in < 0) return fail("open");
        struct stat st {};
        if (::fstat(in, &st) != 0) {
            int saved = errno;
            ::close(in);
            errno = saved;
            return fail("stat");
        }
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
            ::close(in);
            return CopyOutcome::NotAFile;
        }
        size = static_cast<std::uint64_t>(st.st_size);
    }
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        int saved = errno;
        ::close(in);
        errno = saved;
        if (saved == EEXIST) return CopyOutcome::NameTaken;
        return fail("create");
    }
    auto abandon = [&](const char* what) {
        int saved = errno;
        ::close(in);
        ::close(out);
        ::unlink(to.c_str());
        errno = saved;
        return fail(what);
    };
    // No more than the file held when it was opened (or than was read from it): one that another
    // program keeps growing is kept as it was, not followed without end.
    auto left = static_cast<std::size_t>(size);
    char buffer[64 * 1024];
    while (left > 0) {
        auto n = ::read(in, buffer, std::min(sizeof buffer, left));
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon("read");
        }
        for (ssize_t done = 0; done < n;) {
            auto w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return abandon("write");
            }
            done += w;
        }
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(out) != 0) return abandon("fsync");
    ::close(in);
    if (::close(out) != 0) {
        error = std::string("close: ") + std::strerror(errno);
        ::unlink(to.c_str());
        return CopyOutcome::Failed;
    }
    fs::path dir = to.parent_path().empty() ? fs::path(".") : to.parent_path();
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return CopyOutcome::Copied;
}
}  // namespace

namespace {
ArchiveResult archive(const fs::path& file, int source, std::uint64_t sourceSize, const std::string& context,
                      Clock::WallTime now) {
    // A folder this run only reads gets no copy, and so its damaged file is never replaced either.
    if (!writableAt(file)) return {ArchiveResult::Outcome::Failed, {}};
    std::error_code ec;
    // Only a definite "not there" means there is nothing to keep; a failed look is a failure. What
    // was read from an open descriptor is kept whatever the path names by now.
    bool present = source >= 0 || fs::exists(file, ec);
    std::string lastError;
    if (ec) {
        lastError = ec.message();
    } else if (!present) {
        return {ArchiveResult::Outcome::NoFile, {}};
    } else {
        std::string stamp = text::replaceAll(timefmt::iso8601(now), ":", "-");
        std::string base = file.filename().string() + ".corrupt-" + stamp;
        for (int n = 1; n <= 1000; ++n) {
            fs::path copy =
                file.parent_path() / (n == 1 ? base + ".bak" : base + "-" + std::to_string(n) + ".bak");
            CopyOutcome copied = copyDurably(file, copy, lastError, source, sourceSize);
            if (copied == CopyOutcome::Copied) {
                logTagged(context, "Preserved corrupt file: " + copy.string());
                return {ArchiveResult::Outcome::Archived, copy};
            }
            // A FIFO, device or socket holds no content of ours: nothing to keep, and replacing the
            // entry loses nothing.
            if (copied == CopyOutcome::NotAFile) {
                logTagged(context, "Not preserving " + file.string() + ": not a regular file");
                return {ArchiveResult::Outcome::NoFile, {}};
            }
            if (copied == CopyOutcome::Failed) break;
        }
        if (lastError.empty()) lastError = "no free archive name";
    }
    logTagged(context, "Could not preserve corrupt file " + file.string() + ": " + lastError,
              LogLevel::Error);
    return {ArchiveResult::Outcome::Failed, {}};
}

}  // namespace

ArchiveResult archiveCorruptFile(const fs::path& file, const std::string& context, Clock::WallTime now) {
    return archive(file, -1, 0, context, now);
}

ArchiveResult archiveCorruptFile(const fs::path& file, int descriptor, std::uint64_t bytesRead,
                                 const std::string& context, Clock::WallTime now) {
    return archive(file, descriptor, bytesRead, context, now);
}

}  // namespace velmora::AppPaths
