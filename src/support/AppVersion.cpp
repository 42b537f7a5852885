/*
 * Turns the build's version texts into strings with a fallback for empty ones; each accessor makes
 * its string on the first call and returns a reference to that same object afterwards.
 */
#include "support/AppVersion.hpp"

#include "velmora/BuildInfo.hpp"

namespace velmora {

std::string versionOr(std::string_view built, std::string_view missing) {
    return std::string(built.empty() ? missing : built);
}

const std::string& appVersion() {
    static const std::string version = versionOr(build::kAppVersion, "dev");
    return version;
}

// Differs from appVersion() only in its fallback.
const std::string& reportAppVersion() {
    static const std::string version = versionOr(build::kAppVersion, "unknown");
    return version;
}

const std::string& appBuildNumber() {
    static const std::string number = versionOr(build::kBuildNumber, "1");
    return number;
}

}  // namespace velmora
