#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/PluginFolders.hpp"

namespace velmora {

// Locates the installed companion Audio Unit and its version, checking the user's Components
// folder before the system one. Presence of the bundle is all that is checked.
class InstalledVelmoraPlugin {
  public:
    struct Location {
        std::string path;
        std::string version;  // "(unknown version)" when the bundle does not state one
    };

    // The two candidate paths in the order they are looked at.
    static std::vector<std::string> candidates(const PluginFolders& folders);
    static std::optional<Location> locate(const PluginFolders& folders);
};

}  // namespace velmora
