#pragma once

#include <string>

namespace velmora {

// The operating system the application runs on, as its own release information names it.
class OperatingSystem {
  public:
    virtual ~OperatingSystem() = default;

    // The system's name and version in its own words ("Debian GNU/Linux 13 (trixie)",
    // "macOS 14.5"); "unknown" when the system does not say.
    virtual std::string nameAndVersion() const = 0;
};

}  // namespace velmora
