#pragma once

#include <string>
#include <vector>

namespace velmora::sim {

// Builds a bundle package as the maker ships it on Linux (the companion plug-in's, and the
// application's in its update feed): a gzip-compressed tar archive of the bundle folder. Entries are
// written as given, so a test can also build a package whose entries try to leave the bundle. The
// same entries always build the same bytes (no time is written into the archive).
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
    // "Velmora.app" with its information property list stating `version`.
    static std::vector<Entry> application(const std::string& version);
    static std::string build(const std::vector<Entry>& entries);
    // Any bytes gzip-compressed as a package is (for an archive written by hand).
    static std::string gzip(const std::string& bytes);
    // The information property list of the plug-in's bundle (XML) with its short version.
    static std::string infoPlist(const std::string& version);
    // The application bundle's list: its identifier, its name, and `version` when there is one.
    static std::string applicationInfoPlist(const std::string& version);
};

}  // namespace velmora::sim
