#pragma once

#include <string>
#include <vector>

namespace velmora::sim {

// Builds the companion plug-in's package as the maker ships it on Linux: a gzip-compressed tar
// archive of the bundle folder. Entries are written as given, so a test can also build a package
// whose entries try to leave the bundle.
class PluginPackage {
  public:
    struct Entry {
        enum class Kind { file, directory, symlink };
        std::string path;
        std::string contents;  // a file's bytes, or a link's target
        Kind kind = Kind::file;
    };

    // "Velmora.component" with its information property list stating `version`.
    static std::vector<Entry> component(const std::string& version);
    static std::string build(const std::vector<Entry>& entries);
    // The information property list of a bundle (XML) with its short version.
    static std::string infoPlist(const std::string& version);
};

}  // namespace velmora::sim
