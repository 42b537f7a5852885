#include "plugins/PluginInventoryService.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/BundleInfo.hpp"
#include "base/FolderListing.hpp"
#include "base/Json.hpp"
#include "base/Text.hpp"
#include "support/LogicBuiltInPlugins.hpp"

namespace velmora {

namespace {

namespace fs = std::filesystem;

// Folders that are packages: the enumerator lists them but never descends into them.
bool isPackage(const fs::path& p) {
    static const std::set<std::string> kPackages{".component", ".vst3",   ".vst",       ".bundle",
                                                 ".app",       ".plugin", ".framework", ".aaxplugin"};
    return kPackages.count(text::lowercase(p.extension().string())) > 0;
}

std::string trimmedText(const json::Json& info, const char* key) {
    auto it = info.find(key);
    if (it == info.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// "CFBundleDisplayName", else "CFBundleName", each when not blank (returned untrimmed).
std::string bundleDisplayName(const json::Json& info) {
    for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
        std::string name = trimmedText(info, key);
        if (!text::trim(name).empty()) return name;
    }
    return {};
}

// The effect and instrument names a component registers, the maker's prefix removed, each once.
std::vector<std::string> registeredAudioUnitNames(const json::Json& info) {
    std::vector<std::string> names;
    auto it = info.find("AudioComponents");
    if (it == info.end() || !it->is_array()) return names;
    for (const auto& entry : *it)
        if (!entry.is_object()) return names;
    static const std::set<std::string> kTypes{"aufx", "aumf", "aumu"};
    std::set<std::string> taken;
    for (const auto& entry : *it) {
        auto type = entry.find("type");
        if (type != entry.end() && type->is_string() && kTypes.count(type->get<std::string>()) == 0) continue;
        auto nameValue = entry.find("name");
        if (nameValue == entry.end() || !nameValue->is_string()) continue;
        std::string name = text::trim(nameValue->get<std::string>());
        if (name.empty()) continue;
        if (auto colon = name.find(": "); colon != std::string::npos) name = name.substr(colon + 2);
        if (!taken.insert(text::lowercase(name)).second) continue;
        names.push_back(std::move(name));
    }
    return names;
}

// The collator of the user's language, not telling letter case apart (accents still count); the
// root order when the process runs without a language (the C locale).
std::unique_ptr<icu::Collator> nameCollator() {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::getDefault();
    const std::string language = locale.getLanguage();
    if (language.empty() || std::string(locale.getName()) == "en_US_POSIX") locale = icu::Locale::getRoot();
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !collator) {
        status = U_ZERO_ERROR;
        collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) return nullptr;
    }
    collator->setStrength(icu::Collator::SECONDARY);
    return collator;
}

// Names in the user's alphabetical order regardless of case. Entries whose names are exactly equal
// are ordered by path; names that differ only in case keep the order they came in.
void sortByName(std::vector<InstalledPluginSummary>& entries) {
    auto collator = nameCollator();
    std::vector<std::string> keys;
    keys.reserve(entries.size());
    for (const auto& e : entries) {
        if (!collator) {
            keys.push_back(text::fold(e.name));
            continue;
        }
        const icu::UnicodeString name = icu::UnicodeString::fromUTF8(e.name);
        const int32_t length = collator->getSortKey(name, nullptr, 0);
        std::string key(static_cast<std::size_t>(std::max(length, 0)), '\0');
        collator->getSortKey(name, reinterpret_cast<uint8_t*>(key.data()), length);
        keys.push_back(std::move(key));
    }
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    // Within one run of equal keys, the entries that share one exact name take their run's places
    // for that name in path order.
    for (std::size_t start = 0; start < order.size();) {
        std::size_t end = start + 1;
        while (end < order.size() && keys[order[end]] == keys[order[start]]) ++end;
        std::map<std::string, std::vector<std::size_t>> byName;
        for (std::size_t i = start; i < end; ++i) byName[entries[order[i]].name].push_back(i);
        for (auto& [name, places] : byName) {
            std::vector<std::size_t> members;
            for (std::size_t place : places) members.push_back(order[place]);
            std::stable_sort(members.begin(), members.end(),
                             [&](std::size_t a, std::size_t b) { return entries[a].path < entries[b].path; });
            for (std::size_t i = 0; i < places.size(); ++i) order[places[i]] = members[i];
        }
        start = end;
    }
    std::vector<InstalledPluginSummary> sorted;
    sorted.reserve(entries.size());
    for (std::size_t i : order) sorted.push_back(std::move(entries[i]));
    entries = std::move(sorted);
}

}  // namespace

PluginInventoryService::PluginInventoryService(const PluginFolders& folders) {
    const std::string home = folders.homeDirectory();
    const std::string root = folders.systemRoot();
    audioUnitDirectories_ = {root + "/Library/Audio/Plug-Ins/Components",
                             home + "/Library/Audio/Plug-Ins/Components"};
    vst3Directories_ = {root + "/Library/Audio/Plug-Ins/VST3", home + "/Library/Audio/Plug-Ins/VST3"};
}

void PluginInventoryService::scanDirectories(const std::vector<std::string>& directories,
                                             const std::string& fileExtension, InstalledPluginFormat format,
                                             std::vector<InstalledPluginSummary>& out,
                                             std::vector<std::string>& notes) const {
    const std::string wanted = "." + fileExtension;
    // Each folder's entries in the order the system lists them, a folder's contents right after it;
    // hidden entries are skipped, packages and links are not entered.
    auto take = [&](const fs::path& path) {
        if (!text::equalsIgnoringCase(path.extension().string(), wanted)) return;
        auto read = BundleInfo::readBundle(path.string());
        const json::DismantleOnExit infoGoes(read.info);
        if (read.status == BundleInfo::Status::damaged) {
            // Still installed: it is listed under its file name.
            notes.push_back("unreadable information list in " + path.string() + ": " + read.note);
        }
        if (format == InstalledPluginFormat::audioUnit) {
            auto names = registeredAudioUnitNames(read.info);
            if (!names.empty()) {
                for (auto& name : names) out.push_back({std::move(name), format, path.string()});
                return;
            }
        }
        std::string name = bundleDisplayName(read.info);
        if (name.empty()) name = path.stem().string();
        out.push_back({text::sanitizeUtf8(name), format, text::sanitizeUtf8(path.string())});
    };
    auto walk = [&](auto& self, const fs::path& folder) -> void {
        listFolder(folder, [&](std::string_view name, ListedKind kind) {
            if (name.front() == '.') return;
            const fs::path path = folder / name;
            take(path);
            if (kind == ListedKind::folder && !isPackage(path)) self(self, path);
        });
    };
    for (const auto& directory : directories) walk(walk, directory);
}

InstalledPluginInventory PluginInventoryService::scanInstalledPlugins() const {
    std::vector<InstalledPluginSummary> found;
    InstalledPluginInventory inventory;
    scanDirectories(audioUnitDirectories_, "component", InstalledPluginFormat::audioUnit, found,
                    inventory.notes);
    scanDirectories(vst3Directories_, "vst3", InstalledPluginFormat::vst3, found, inventory.notes);

    // One entry per format and path: a component that registers several names is listed once.
    std::set<std::string> seen;
    std::vector<InstalledPluginSummary> unique;
    for (auto& entry : found)
        if (seen.insert(rawValue(entry.format) + ":" + entry.path).second) unique.push_back(std::move(entry));

    sortByName(unique);
    for (auto& entry : unique) inventory.plugins.push_back(std::move(entry));
    for (const auto& name : LogicBuiltInPlugins::effectNames())
        inventory.plugins.push_back({name, InstalledPluginFormat::logicBuiltIn, "Logic Pro"});
    inventory.totalCount = static_cast<std::int64_t>(inventory.plugins.size());
    return inventory;
}

}  // namespace velmora
