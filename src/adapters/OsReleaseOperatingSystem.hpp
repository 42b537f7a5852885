#pragma once

#include <optional>
#include <string>

#include "platform/OperatingSystem.hpp"

namespace velmora {

// The operating system as the os-release file describes it ("/etc/os-release", else
// "/usr/lib/os-release"): its PRETTY_NAME, else NAME and VERSION (or VERSION_ID); the version
// numbers from VERSION_ID ("24.04" is 24.4.0).
class OsReleaseOperatingSystem final : public OperatingSystem {
  public:
    OsReleaseOperatingSystem();
    // Reads the given file instead of the system's own.
    explicit OsReleaseOperatingSystem(std::string path);

    std::string nameAndVersion() const override;
    std::optional<OperatingSystemVersion> version() const override;

    // The name and version from the text of an os-release file; empty when it names neither.
    static std::string describe(const std::string& osRelease);
    // The version numbers from the text of an os-release file; none without a VERSION_ID that
    // starts with a number.
    static std::optional<OperatingSystemVersion> versionOf(const std::string& osRelease);

  private:
    std::string path_;
};

}  // namespace velmora
