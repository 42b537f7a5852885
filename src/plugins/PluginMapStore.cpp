/*
 * Finds the application's resource bundle, reads its JSON map files and fills mapsByKey, the table
 * that readers search by lower-cased name. reload drives it: bundledMapURLs picks the bundle and
 * lists its files in sorted order, PluginMapCoding decodes each one, and registerMap files the
 * result under its name and aliases. A bad file costs only itself, since the loop logs it and
 * moves on.
 */
#include "plugins/PluginMapStore.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/AtomicFile.hpp"
#include "base/FolderListing.hpp"
#include "base/Text.hpp"
#include "platform/Log.hpp"
#include "velmora/BuildInfo.hpp"

namespace velmora {

namespace {

namespace fs = std::filesystem;

// The kernel's link to the running binary gives its real location, whatever the working directory
// is. A failed read yields nothing rather than an exception.
std::optional<fs::path> executableFolder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe.parent_path();
}

bool isFolder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// The ".json" files directly in `folder`, sorted by name so that the load order is the same on every run.
std::vector<fs::path> jsonFiles(const fs::path& folder) {
    std::vector<fs::path> out;
    listFolder(folder, [&](std::string_view name, ListedKind kind) {
        fs::path path = folder / name;
        // The error-code overload makes a dangling link count as no file instead of throwing.
        std::error_code typeError;
        // A link to a map is read as the map.
        const bool file =
            kind == ListedKind::file || (kind == ListedKind::link && fs::is_regular_file(path, typeError));
        // The extension test is case-sensitive: "eq.json" is taken and "eq.JSON" is not.
        if (file && path.extension() == ".json") out.push_back(std::move(path));
    });
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// With no executable folder the first two candidates are skipped and the source tree is still
// tried.
std::optional<fs::path> PluginMapStore::resolvedResourceBundle() {
    if (auto folder = executableFolder()) {
        if (isFolder(*folder / "Resources" / kBundleName)) return *folder / "Resources" / kBundleName;
        if (isFolder(*folder / kBundleName)) return *folder / kBundleName;
    }
    const fs::path source = fs::path(build::kSourceResourcesDir) / kBundleName;
    if (isFolder(source)) return source;
    return std::nullopt;
}

// A bundle given to the constructor is final: if it holds no maps, the search for another is not
// tried. Top-level files are a fallback and are never merged with those in the maps folder.
std::vector<fs::path> PluginMapStore::bundledMapURLs() const {
    const auto bundle = bundle_ ? bundle_ : resolvedResourceBundle();
    if (!bundle) return {};
    auto files = jsonFiles(*bundle / kMapsFolder);
    if (!files.empty()) return files;
    return jsonFiles(*bundle);
}

// Each key gets its own full copy. A map "Foo EQ" with alias "FEQ" is stored under "foo eq" and
// "feq", and an alias can displace an entry another map made under its own name.
void PluginMapStore::registerMap(const PluginMap& map) {
    mapsByKey[text::lowercase(map.name)] = map;
    if (map.aliases)
        for (const auto& alias : *map.aliases) mapsByKey[text::lowercase(alias)] = map;
}

void PluginMapStore::reload() {
    // References into the table taken before this call are invalid from here on.
    mapsByKey.clear();
    const auto files = bundledMapURLs();
    logTagged("PluginMapStore", fmt::format("Scanning {} PluginMap resource(s)", files.size()));
    for (const auto& file : files) {
        const std::string name = file.filename().string();
        auto bytes = readWholeFile(file);
        if (!bytes) {
            logTagged("PluginMapStore", fmt::format("Could not read {}", name), LogLevel::Error);
            continue;
        }
        std::string error;
        auto parsed = json::parse(*bytes);
        std::optional<PluginMap> map;
        if (!parsed)
            error = "the data is not valid JSON";
        else
            map = PluginMapCoding::decodeMap(*parsed, error);
        if (!map) {
            logTagged("PluginMapStore", fmt::format("Failed to decode {}: {}", name, error), LogLevel::Error);
            continue;
        }
        registerMap(*map);
        logTagged("PluginMapStore", fmt::format("Loaded '{}' ({} parameters) from {}", map->name,
                                                map->parameters.size(), name));
    }
}

}  // namespace velmora
