#pragma once

#include <string>

#include "platform/OperatingSystem.hpp"

namespace velmora {

// The operating system as the os-release file describes it ("/etc/os-release", else
// "/usr/lib/os-release"): its PRETTY_NAME, else NAME and VERSION (or VERSION_ID).
class OsReleaseOperatingSystem final : public OperatingSystem {
  public:
    OsReleaseOperatingSystem();
    // Reads the given file instead of the system's own.
    explicit OsReleaseOperatingSystem(std::string path);

    std::string nameAndVersion() const override;

    // The name and version from the text of an os-release file; empty when it names neither.
    static std::string describe(const std::string& osRelease);

  private:
    std::string path_;
};

}  // namespace velmora
