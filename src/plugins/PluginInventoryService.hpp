#pragma once

#include <string>
#include <vector>

#include "platform/PluginFolders.hpp"
#include "plugins/InstalledPluginInventory.hpp"

namespace velmora {

// Inventory of installed plug-ins (AU components and VST3 bundles from system and user folders),
// then Logic's stock effects. A single long-lived object; scans always hit the disk and may run
// concurrently.
class PluginInventoryService final {
  public:
    // The folders are taken from `folders` once, here.
    explicit PluginInventoryService(const PluginFolders& folders);

    InstalledPluginInventory scanInstalledPlugins() const;

    const std::vector<std::string>& audioUnitDirectories() const { return audioUnitDirectories_; }
    const std::vector<std::string>& vst3Directories() const { return vst3Directories_; }

  private:
    void scanDirectories(const std::vector<std::string>& directories, const std::string& fileExtension,
                         InstalledPluginFormat format, std::vector<InstalledPluginSummary>& out,
                         std::vector<std::string>& notes) const;

    std::vector<std::string> audioUnitDirectories_;
    std::vector<std::string> vst3Directories_;
};

}  // namespace velmora
