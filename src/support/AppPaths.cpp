#include "support/AppPaths.hpp"

#include <cstdlib>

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

fs::path appSupportDirectory(const std::optional<std::string>& subdirectory) {
    fs::path folder = baseFolder();
    if (subdirectory && !subdirectory->empty()) folder /= *subdirectory;
    createOwnerOnly(folder);
    return folder;
}

ArchiveResult archiveCorruptFile(const fs::path& file, const std::string& context, Clock::WallTime now) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return {ArchiveResult::Outcome::NoFile, {}};
    std::string stamp = text::replaceAll(timefmt::iso8601(now), ":", "-");
    std::string base = file.filename().string() + ".corrupt-" + stamp;
    std::string lastError;
    for (int n = 1; n <= 1000; ++n) {
        fs::path archive =
            file.parent_path() / (n == 1 ? base + ".bak" : base + "-" + std::to_string(n) + ".bak");
        ec.clear();
        if (fs::exists(archive, ec)) continue;
        if (fs::copy_file(file, archive, fs::copy_options::none, ec)) {
            logTagged(context, "Preserved corrupt file: " + archive.string());
            return {ArchiveResult::Outcome::Archived, archive};
        }
        lastError = ec.message();
        if (ec != std::errc::file_exists) break;
    }
    if (lastError.empty()) lastError = "no free archive name";
    logTagged(context, "Could not preserve corrupt file " + file.string() + ": " + lastError,
              LogLevel::Error);
    return {ArchiveResult::Outcome::Failed, {}};
}

}  // namespace velmora::AppPaths
