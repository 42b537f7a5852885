#pragma once

#include <string>
#include <vector>

#include "platform/PluginFolders.hpp"
#include "plugins/InstalledPluginInventory.hpp"

namespace velmora {

// Lists the audio plug-ins installed on this machine (Audio Unit components and VST3 bundles in the
// system's and the user's plug-in folders) followed by Logic's built-in effects. One long-lived
// instance; every scan reads the disk afresh, and concurrent scans are safe.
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
