#pragma once

#include <string>

namespace velmora {

// The application's version text, from the build ("dev" when the build names none).
const std::string& appVersion();

}  // namespace velmora
