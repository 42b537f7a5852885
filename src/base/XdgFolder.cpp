#include "base/XdgFolder.hpp"

#include <cstdlib>

namespace velmora {

std::filesystem::path xdgFolder(XdgFolder which) {
    namespace fs = std::filesystem;
    const bool config = which == XdgFolder::Config;
    // A relative value is invalid by the rules and is ignored.
    if (const char* xdg = std::getenv(config ? "XDG_CONFIG_HOME" : "XDG_DATA_HOME");
        xdg && *xdg && fs::path(xdg).is_absolute())
        return fs::path(xdg);
    if (const char* home = std::getenv("HOME"); home && *home)
        return config ? fs::path(home) / ".config" : fs::path(home) / ".local" / "share";
    return fs::temp_directory_path();
}

}  // namespace velmora
