#pragma once

#include <string>

namespace velmora {

// The application's version text, from the build ("dev" when the build names none).
const std::string& appVersion();
// The build's number within its version, from the build ("1" when the build names none).
const std::string& appBuildNumber();

}  // namespace velmora
