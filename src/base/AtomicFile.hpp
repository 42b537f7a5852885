#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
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

// The most any store or settings file is read into memory: far beyond what the application
// writes, far below what would exhaust memory.
inline constexpr std::size_t kMaxReadBytes = 64 * 1024 * 1024;

// Reads a whole regular file (a link to one is followed) of at most `maxBytes`; nothing when it
// cannot be read, is larger, or is anything else: a FIFO, a device or a socket in its place is
// never read from, so neither blocks nor streams without end.
std::optional<std::string> readWholeFile(const std::filesystem::path& file,
                                         std::size_t maxBytes = kMaxReadBytes);
// The same, with room reserved beyond the file's size for `spareEighths` eighths of it more, so
// that a caller who edits the text and grows it a little does not move it to a new buffer.
std::optional<std::string> readWholeFile(const std::filesystem::path& file, std::size_t maxBytes,
                                         std::size_t spareEighths);

}  // namespace velmora
