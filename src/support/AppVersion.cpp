#include "support/AppVersion.hpp"

#include "velmora/BuildInfo.hpp"

namespace velmora {

const std::string& appVersion() {
    static const std::string version = [] {
        std::string v = build::kAppVersion;
        return v.empty() ? std::string("dev") : v;
    }();
    return version;
}

}  // namespace velmora
