#pragma once

#include <string>

#include "platform/PluginFolders.hpp"

namespace velmora {

// The plug-in folders of this machine: the home folder from VELMORA_PLUGIN_HOME, else HOME; the
// system root from VELMORA_PLUGIN_SYSTEM_ROOT, else the disk's root. Read once, at construction.
class EnvironmentPluginFolders final : public PluginFolders {
  public:
    EnvironmentPluginFolders();
    EnvironmentPluginFolders(std::string home, std::string systemRoot)
        : home_(std::move(home)), systemRoot_(std::move(systemRoot)) {}

    std::string homeDirectory() const override { return home_; }
    std::string systemRoot() const override { return systemRoot_; }

  private:
    std::string home_;
    std::string systemRoot_;
};

}  // namespace velmora
