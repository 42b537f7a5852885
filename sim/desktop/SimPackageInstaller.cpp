/*
 * Records each request, then either returns the configured failure or writes a component bundle
 * holding just an Info.plist for the requested version. One mutex covers the request list, the
 * failure text and the installed version, and install() holds it during the file work too.
 */
#include "sim/desktop/SimPackageInstaller.hpp"

#include <fstream>

#include "sim/standins/PluginPackage.hpp"

namespace velmora::sim {

PackageInstaller::Result SimPackageInstaller::install(const std::string& packageURL,
                                                      const std::string& version) {
    std::lock_guard lock(mutex_);
    // Noted before the failure check, so requests() lists failed installs as well.
    requests_.push_back({packageURL, version});
    if (failure_) return Result::failed(*failure_);
    const auto bundle = componentsFolder_ / "Velmora.component";
    std::error_code ec;
    std::filesystem::create_directories(bundle / "Contents", ec);
    std::ofstream(bundle / "Contents" / "Info.plist") << PluginPackage::infoPlist(version);
    installed_ = version;
    return Result::installed(bundle.string());
}

void SimPackageInstaller::failWith(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
}

std::vector<SimPackageInstaller::Request> SimPackageInstaller::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

}  // namespace velmora::sim

namespace velmora::sim {

std::optional<std::string> SimPackageInstaller::installedVersion() const {
    std::lock_guard lock(mutex_);
    std::error_code ec;
    // The disk is asked too, so a component deleted since its install no longer counts.
    if (!installed_ || !std::filesystem::exists(componentsFolder_ / "Velmora.component", ec))
        return std::nullopt;
    return installed_;
}

}  // namespace velmora::sim
