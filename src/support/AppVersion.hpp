#pragma once

#include <string>
#include <string_view>

namespace velmora {

// A text the build names, or `missing` when it names none.
std::string versionOr(std::string_view built, std::string_view missing);
// The application's version text, from the build ("dev" when the build names none).
const std::string& appVersion();
// The version the diagnostic reports to the backend carry: the build's, or "unknown" when it names none.
const std::string& reportAppVersion();
// The build's number within its version, from the build ("1" when the build names none).
const std::string& appBuildNumber();

}  // namespace velmora
