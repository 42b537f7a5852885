#include "logic/LogicInspector.hpp"

#include "support/Text.hpp"

namespace velmora {

std::optional<RunningApplication> LogicInspector::logicApplication() const {
    for (const auto& app : s_.workspace.runningApplications()) {
        if (app.activationPolicy != ActivationPolicy::Regular) continue;
        if (text::startsWith(app.bundleIdentifier, "com.apple.logic")) return app;
        auto name = text::lowercase(app.localizedName);
        if (name == "logic" || name == "logic pro" || name == "logic pro x") return app;
    }
    return std::nullopt;
}

std::optional<AXElement> LogicInspector::logicApplicationElement() const {
    auto app = logicApplication();
    if (!app) return std::nullopt;
    return s_.ax.applicationElement(app->pid);
}

std::optional<std::string> LogicInspector::logicAppVersion() const {
    auto app = logicApplication();
    if (!app) return std::nullopt;
    return s_.workspace.bundleInfoString(app->bundlePath, "CFBundleShortVersionString");
}

std::optional<int> LogicInspector::logicMajorVersion() const {
    auto version = logicAppVersion();
    if (!version) return std::nullopt;
    auto first = text::split(*version, ".").front();
    auto major = text::parseInteger(first);
    if (!major || *major < INT32_MIN || *major > INT32_MAX) return std::nullopt;
    return static_cast<int>(*major);
}

}  // namespace velmora
