#pragma once

#include <string>

namespace velmora {

// Where the operating system keeps audio plug-ins: the user's home folder and the root of the
// system-wide "Library" folders. On the Mac the system root is the empty text (the disk's root); on
// other systems both are configurable, so that a tree of bundles can stand in for them.
class PluginFolders {
  public:
    virtual ~PluginFolders() = default;
    virtual std::string homeDirectory() const = 0;
    virtual std::string systemRoot() const = 0;
};

}  // namespace velmora
