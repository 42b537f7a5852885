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

const std::string& appBuildNumber() {
    static const std::string number = [] {
        std::string n = build::kBuildNumber;
        return n.empty() ? std::string("1") : n;
    }();
    return number;
}

}  // namespace velmora
