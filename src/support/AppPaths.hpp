#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/Clock.hpp"

namespace velmora {

// File locations, plus the policy for files we fail to read. Data lives in "Velmora" under
// $XDG_DATA_HOME (default ~/.local/share), unless VELMORA_SUPPORT_DIR points somewhere else (used
// by tests and parallel instances).
namespace AppPaths {

inline constexpr const char* kSupportDirEnv = "VELMORA_SUPPORT_DIR";

// Support folder, optionally joined with `subdirectory` (may be a "/"-separated path). Missing
// folders are created with owner-only permissions; the path is returned even if creation fails.
std::filesystem::path appSupportDirectory(const std::optional<std::string>& subdirectory = std::nullopt);
// The support folder's path, as `appSupportDirectory()` names it, without creating anything.
std::filesystem::path supportDirectoryPath();

struct ArchiveResult {
    enum class Outcome {
        NoFile,    // nothing to keep: no file at that path, or a FIFO, device or socket in its place
        Archived,  // the copy was made at `archive`
        Failed,    // the copy could not be made: the file must not be replaced
    };
    Outcome outcome = Outcome::NoFile;
    std::filesystem::path archive;

    // Whether the caller may now overwrite the damaged file.
    bool safeToReplace() const { return outcome != Outcome::Failed; }
};

// Keeps a damaged file beside itself as "<name>.corrupt-<UTC time, ':' as '-'>.bak" before its caller
// replaces it; when that name is taken, "-2", "-3", … is added before ".bak". `context` names the
// caller in the log line; `now` is the time in the name. The copy is flushed to disk before this
// returns. A file whose presence cannot be checked is a failure, never "no file". Never throws.
ArchiveResult archiveCorruptFile(const std::filesystem::path& file, const std::string& context,
                                 Clock::WallTime now);
// The same for content already read from `file` through the open `descriptor`: the copy holds the
// first `bytesRead` bytes of that descriptor (what the reader saw), never what the path names by
// now. A negative descriptor copies from the path as above.
ArchiveResult archiveCorruptFile(const std::filesystem::path& file, int descriptor, std::uint64_t bytesRead,
                                 const std::string& context, Clock::WallTime now);

}  // namespace AppPaths

}  // namespace velmora
