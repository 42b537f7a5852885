#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "plugins/PluginMap.hpp"

namespace velmora {

// Index of the bundled plug-in maps, keyed by the lower-cased slot name and its aliases. Built
// once and read-only afterwards.
class PluginMapStore final {
  public:
    static constexpr const char* kBundleName = "TessalyDidadirad_TessalyDidadirad.bundle";
    static constexpr const char* kMapsFolder = "PluginMaps";

    // Reads the maps of the resource bundle at `bundle`; none: the bundle `resolvedResourceBundle()` finds.
    explicit PluginMapStore(std::optional<std::filesystem::path> bundle = std::nullopt)
        : bundle_(std::move(bundle)) {}

    // Empties the table and loads every map file found; unreadable and undecodable files are logged
    // and skipped. Two maps claiming one key: the one loaded later wins.
    void reload();

    // Key (lower-cased name or alias) → map. Readers look a slot name up lower-cased, untrimmed.
    std::map<std::string, PluginMap> mapsByKey;

    // The application's resource bundle: "Resources/<bundle>" beside the executable, else "<bundle>"
    // beside it, else the one in the source tree's resources folder; nothing when none exists.
    static std::optional<std::filesystem::path> resolvedResourceBundle();

  private:
    void registerMap(const PluginMap& map);
    // The ".json" files of the bundle's "PluginMaps" folder; when there are none, those at its top level.
    std::vector<std::filesystem::path> bundledMapURLs() const;

    std::optional<std::filesystem::path> bundle_;
};

}  // namespace velmora
