#pragma once

#include <filesystem>

namespace velmora {

// The user's base folders as the XDG base-directory rules name them: the variable's value when it is
// an absolute path, else the default under $HOME, else the temporary folder.
enum class XdgFolder { Config, Data };

std::filesystem::path xdgFolder(XdgFolder which);

}  // namespace velmora
