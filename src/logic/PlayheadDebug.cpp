#include "logic/PlayheadDebug.hpp"

#include <fstream>
#include <string>
#include <system_error>

#include "base/AtomicFile.hpp"
#include "base/ReadOnlyFolders.hpp"
#include "base/Time.hpp"
#include "support/AppPaths.hpp"

namespace velmora::PlayheadDebug {

// Resolved on each call rather than once per process, so that a change of the support folder (tests
// point it at a fresh folder each) is followed.
std::filesystem::path url() {
    return AppPaths::appSupportDirectory() / "playhead-trace.log";
}

void log(std::string_view message, Clock::WallTime now) {
    std::string line = "[" + timefmt::iso8601(now) + "] ";
    line.append(message);
    line.push_back('\n');
    auto file = url();
    std::error_code ec;
    if (!writableAt(file)) return;
    if (std::filesystem::exists(file, ec)) {
        std::ofstream out(file, std::ios::binary | std::ios::app);
        if (!out) return;
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
        return;
    }
    (void)writeFileAtomically(file, line);
}

}  // namespace velmora::PlayheadDebug
