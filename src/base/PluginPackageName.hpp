#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::pluginpackage {

// The name of the companion plug-in's installer package for `version`: "Velmora-Plugin-" followed by
// the version text exactly as given and ".pkg". Nothing when that cannot be one file name in
// `folder`: the version holds a "/" or a NUL, or the name is longer than the folder's file system
// allows (measured on the nearest folder that exists, when `folder` is not made yet).
std::optional<std::string> fileName(std::string_view version, const std::filesystem::path& folder);

// The longest file name, in bytes, the file system under `folder` takes (measured on the nearest
// folder that exists, when `folder` is not made yet).
std::size_t longestFileName(const std::filesystem::path& folder);

// The version a package file's name was made for, when the name has that form and a version in it.
std::optional<std::string> versionOf(std::string_view fileName);

}  // namespace velmora::pluginpackage
