#pragma once

#include <compare>
#include <optional>
#include <string>

namespace velmora {

// A system version as three numbers; a number the system does not give counts 0.
struct OperatingSystemVersion {
    int majorVersion = 0;
    int minorVersion = 0;
    int patchVersion = 0;
    auto operator<=>(const OperatingSystemVersion&) const = default;
};

// The operating system the application runs on, as its own release information names it.
class OperatingSystem {
  public:
    virtual ~OperatingSystem() = default;

    // The system's name and version in its own words ("Debian GNU/Linux 13 (trixie)",
    // "macOS 14.5"); "unknown" when the system does not say.
    virtual std::string nameAndVersion() const = 0;
    // The system's version numbers; none when the system does not say.
    virtual std::optional<OperatingSystemVersion> version() const = 0;
};

}  // namespace velmora
