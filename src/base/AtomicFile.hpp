#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora {

// The outcome of a file operation: empty `error` on success.
struct FileResult {
    std::string error;
    explicit operator bool() const { return error.empty(); }
};

// Replaces `file` with `contents` atomically: a temporary file beside it (owner read and write only
// from its creation), flushed to disk, then renamed over the file. A crash leaves either the old file
// or the new one, never a torn one; the temporary files such a crash leaves beside the file are
// removed by its next write. The file keeps mode 0600 unless `mode` says otherwise.
FileResult writeFileAtomically(const std::filesystem::path& file, std::string_view contents,
                               std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write);

// A regular file mapped read-only, its descriptor kept open for as long as the object lives: the
// version that was opened stays readable even after its path names a new file. Only a program that
// changes that very file in place (rather than replacing it) could change what it holds.
class MappedFile {
  public:
    // Opens as readWholeFile does (regular files of at most `maxBytes` only); nothing otherwise.
    static std::shared_ptr<const MappedFile> open(const std::filesystem::path& file, std::size_t maxBytes);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::string_view text() const { return {data_, size_}; }
    int descriptor() const { return fd_; }

  private:
    MappedFile(int fd, const char* data, std::size_t size) : fd_(fd), data_(data), size_(size) {}
    int fd_;
    const char* data_;
    std::size_t size_;
};

// writeFileAtomically with the contents given as pieces in order. A piece that lies within
// `source`'s text is copied from its file by the kernel, which costs less than writing the bytes.
FileResult writeFileAtomically(const std::filesystem::path& file, std::span<const std::string_view> pieces,
                               const MappedFile* source,
                               std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write);

// The most any store or settings file is read into memory: far beyond what the application
// writes, far below what would exhaust memory.
inline constexpr std::size_t kMaxReadBytes = 64 * 1024 * 1024;

// Reads a whole regular file (a link to one is followed) of at most `maxBytes`; nothing when it
// cannot be read, is larger, or is anything else: a FIFO, a device or a socket in its place is
// never read from, so neither blocks nor streams without end.
std::optional<std::string> readWholeFile(const std::filesystem::path& file,
                                         std::size_t maxBytes = kMaxReadBytes);

}  // namespace velmora
