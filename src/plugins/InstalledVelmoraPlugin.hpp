#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/PluginFolders.hpp"

namespace velmora {

// Whether the companion Audio Unit is installed on this machine, where, and in which version. The
// user's component folder is looked at before the system's; only existence counts.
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
