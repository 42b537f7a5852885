/*
 * Takes both folders from environment variables at construction; a variable that is unset and one
 * that is empty look the same.
 */
#include "adapters/EnvironmentPluginFolders.hpp"

#include <cstdlib>

namespace velmora {

namespace {
std::string environment(const char* name) {
    // getenv gives null for an unset name, which std::string must not be built from.
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}
}  // namespace

EnvironmentPluginFolders::EnvironmentPluginFolders() {
    home_ = environment("VELMORA_PLUGIN_HOME");
    if (home_.empty()) home_ = environment("HOME");
    systemRoot_ = environment("VELMORA_PLUGIN_SYSTEM_ROOT");
}

}  // namespace velmora
