/*
 * Looks for the companion component under the home folder and then the system root, and returns
 * the first path that exists together with its version. A bundle whose version cannot be read
 * still counts as found, so the second path is then not tried.
 */
#include "plugins/InstalledVelmoraPlugin.hpp"

#include <filesystem>

#include "base/BundleInfo.hpp"
#include "support/CompanionPluginNames.hpp"

namespace velmora {

std::vector<std::string> InstalledVelmoraPlugin::candidates(const PluginFolders& folders) {
    const std::string component = std::string("/Library/Audio/Plug-Ins/Components/") +
                                  CompanionPluginNames::kOneWordName + ".component";
    return {folders.homeDirectory() + component, folders.systemRoot() + component};
}

std::optional<InstalledVelmoraPlugin::Location> InstalledVelmoraPlugin::locate(const PluginFolders& folders) {
    for (const auto& path : candidates(folders)) {
        // With an error code the check does not throw on a file system error; such a path is
        // passed over like an absent one.
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) continue;
        const auto read = BundleInfo::readBundle(path);
        auto version = read.info.find("CFBundleShortVersionString");
        if (read.status == BundleInfo::Status::ok && version != read.info.end() && version->is_string())
            return Location{path, version->get<std::string>()};
        return Location{path, "(unknown version)"};
    }
    return std::nullopt;
}

}  // namespace velmora
