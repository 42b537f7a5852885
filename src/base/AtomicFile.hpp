#pragma once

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

// Reads a whole file; nothing when it cannot be read.
std::optional<std::string> readWholeFile(const std::filesystem::path& file);

}  // namespace velmora
