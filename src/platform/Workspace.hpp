#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/AXTypes.hpp"
#include "platform/Subscription.hpp"

namespace velmora {

enum class ActivationPolicy { Regular, Accessory, Prohibited };

struct RunningApplication {
    Pid pid = 0;
    std::string bundleIdentifier;  // empty when absent
    std::string localizedName;
    std::string bundlePath;
    ActivationPolicy activationPolicy = ActivationPolicy::Regular;
    bool hidden = false;      // the user hid it (its windows are off screen)
    bool terminated = false;  // it has quit and is about to leave the list
};

// Running applications, the frontmost one, activation and its notification, and opening URLs and
// files with their default application.
class Workspace {
  public:
    using ActivationHandler = std::function<void(const RunningApplication&)>;

    virtual ~Workspace() = default;

    // In the platform's listed order.
    virtual std::vector<RunningApplication> runningApplications() = 0;
    virtual std::optional<RunningApplication> frontmostApplication() = 0;
    // This process's own identifier as the list names it; none when the list does not hold it.
    virtual std::optional<Pid> currentProcessIdentifier() { return std::nullopt; }

    // Asks the application to come to the front (all its windows); false when refused.
    virtual bool activate(Pid pid) = 0;
    // Runs a one-line script of the platform's scripting bridge ("tell application ... to activate").
    virtual bool runScript(const std::string& source) = 0;

    // Where the application with this bundle identifier is installed (its bundle's path), whether
    // it runs or not; nothing when the system knows no such application.
    virtual std::optional<std::string> applicationPath(const std::string& bundleIdentifier) = 0;
    // A text value of an application bundle's information list ("CFBundleShortVersionString").
    virtual std::optional<std::string> bundleInfoString(const std::string& bundlePath,
                                                        const std::string& key) = 0;

    // Called on the main thread after an application became active.
    virtual Subscription observeActivation(ActivationHandler handler) = 0;
    // Called on the main thread after an application was launched or has terminated. A workspace
    // that does not report these gives an empty subscription.
    virtual Subscription observeLaunchAndTermination(ActivationHandler /*handler*/) { return {}; }

    virtual bool openURL(const std::string& url) = 0;
    virtual bool openFile(const std::string& path) = 0;
};

}  // namespace velmora
