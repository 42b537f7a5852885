#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/Clock.hpp"

namespace velmora {

// Where the application keeps its files, and what happens to a file that can no longer be read.
// The support folder is "Velmora" under the platform's application-data folder: $XDG_DATA_HOME, else
// ~/.local/share. The environment variable VELMORA_SUPPORT_DIR names another folder to use instead
// (tests and side-by-side runs).
namespace AppPaths {

inline constexpr const char* kSupportDirEnv = "VELMORA_SUPPORT_DIR";

// The support folder, with `subdirectory` (which may hold several components separated by "/")
// appended when given and not empty. The folder is created, owner-only, when missing; a folder that
// cannot be created is still returned.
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

}  // namespace AppPaths

}  // namespace velmora
