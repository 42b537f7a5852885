/*
 * Builds a package's file name around a version and takes the version back out of such a name.
 * Building asks the folder's file system for its longest name first, so a name that would not fit
 * is never returned.
 */
#include "base/PluginPackageName.hpp"

#include <unistd.h>

#include <climits>
#include <system_error>

namespace velmora::pluginpackage {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "Velmora-Plugin-";
constexpr std::string_view kSuffix = ".pkg";

}  // namespace

std::size_t longestFileName(const fs::path& folder) {
    fs::path at = folder.empty() ? fs::path(".") : folder;
    // With an error code, a folder that cannot be looked at does not throw but counts as missing,
    // and the climb goes on to its parent.
    std::error_code ec;
    while (!fs::exists(at, ec) && at.has_relative_path() && at != at.parent_path()) at = at.parent_path();
    const long limit = ::pathconf(at.c_str(), _PC_NAME_MAX);
    // No limit known (or none at all): the common one of the system's file systems.
    return limit > 0 ? static_cast<std::size_t>(limit) : std::size_t{NAME_MAX};
}

std::optional<std::string> fileName(std::string_view version, const fs::path& folder) {
    if (version.find('/') != std::string_view::npos || version.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::string name;
    name.reserve(kPrefix.size() + version.size() + kSuffix.size());
    name.append(kPrefix).append(version).append(kSuffix);
    if (name.size() > longestFileName(folder)) return std::nullopt;
    return name;
}

std::optional<std::string> versionOf(std::string_view fileName) {
    if (fileName.size() <= kPrefix.size() + kSuffix.size() || !fileName.starts_with(kPrefix) ||
        !fileName.ends_with(kSuffix))
        return std::nullopt;
    // "Velmora-Plugin-1.2.pkg" has 22 bytes; less the prefix's 15 and the suffix's 4, the 3 left
    // are "1.2". The size check above refuses a name with nothing between the two.
    return std::string(fileName.substr(kPrefix.size(), fileName.size() - kPrefix.size() - kSuffix.size()));
}

}  // namespace velmora::pluginpackage
