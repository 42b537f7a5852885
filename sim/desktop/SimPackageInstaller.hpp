#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/PackageInstaller.hpp"

namespace velmora::sim {

// The plug-in package installer of the simulated desktop: remembers every request and, unless told
// to fail, puts a companion component of the requested version into the plug-in folder.
class SimPackageInstaller final : public PackageInstaller {
  public:
    struct Request {
        std::string url;
        std::string version;
    };

    explicit SimPackageInstaller(std::filesystem::path componentsFolder)
        : componentsFolder_(std::move(componentsFolder)) {}

    Result install(const std::string& packageURL, const std::string& version) override;

    // The next installs fail with this text (none: they succeed again).
    void failWith(std::optional<std::string> error);
    std::vector<Request> requests() const;
    // The version of the component this installer put in the folder, while it is still there.
    std::optional<std::string> installedVersion() const;

  private:
    std::filesystem::path componentsFolder_;
    mutable std::mutex mutex_;
    std::optional<std::string> failure_;
    std::vector<Request> requests_;
    std::optional<std::string> installed_;
};

}  // namespace velmora::sim
