/*
 * Locates the running Logic process and derives everything else from it: its accessibility
 * element, its version string and its major version number. Each query scans the running
 * applications again, so a result describes only that moment, and it is empty when Logic is not
 * running. The version calls form a chain in which an empty step ends the rest.
 */
#include "logic/LogicInspector.hpp"

#include "base/Text.hpp"
#include "kernel/AXRoleMemo.hpp"
#include "logic/MixerSnapshot.hpp"
#include "platform/AXBackend.hpp"
#include "platform/Workspace.hpp"

namespace velmora {

struct LogicInspector::Held {
    std::optional<MixerSnapshot> lastMixerSnapshot;
};

// The lastMixerSnapshot member is initialised from the object held_ owns, so the class has to
// declare held_ before it: members are initialised in declaration order.
LogicInspector::LogicInspector(LogicServices services)
    : held_(std::make_unique<Held>()),
      lastMixerSnapshot(held_->lastMixerSnapshot),
      s_(services),
      headerChildRoles_(std::make_shared<AXRoleMemo>()) {}

LogicInspector::~LogicInspector() = default;

bool LogicInspector::isLogicApplication(const RunningApplication& app) {
    if (app.activationPolicy != ActivationPolicy::Regular) return false;
    if (text::startsWith(app.bundleIdentifier, "com.apple.logic")) return true;
    auto name = text::lowercase(app.localizedName);
    return name == "logic" || name == "logic pro" || name == "logic pro x";
}

std::optional<RunningApplication> LogicInspector::findLogic(Workspace& workspace) {
    for (const auto& app : workspace.runningApplications())
        if (isLogicApplication(app)) return app;
    return std::nullopt;
}

std::optional<RunningApplication> LogicInspector::logicApplication() const {
    return findLogic(s_.workspace);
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
    auto major = text::versionMajor(*version);
    // A number outside the 32-bit range counts as no version, because the cast below could not
    // preserve it.
    if (!major || *major < INT32_MIN || *major > INT32_MAX) return std::nullopt;
    return static_cast<int>(*major);
}

}  // namespace velmora
