#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "networking/AuthService.hpp"
#include "networking/BackendChatService.hpp"
#include "platform/MainExecutor.hpp"

namespace velmora {

// Hooks the shell fills in after the main window is up, giving the backend client its token source
// and version headers.
namespace BackendProviders {

using Headers = std::map<std::string, std::string>;

// What the version headers are made of, read on the main thread.
struct VersionInfo {
    std::string appVersion;
    // One entry per known companion plug-in instance; nothing for an instance that reported none.
    std::vector<std::optional<std::string>> pluginVersions;
    std::optional<std::string> logicVersion;
};

// "X-Velmora-Version"; "X-Velmora-Plugin-Version" with the lowest plug-in version when any instance
// is known (an instance without one counting as "0.0.0"); "X-Velmora-Logic-Version" when known.
Headers versionHeaders(const VersionInfo& info);

// Compares versions component by component; shorter versions are padded with zeros.
bool versionLess(const std::string& a, const std::string& b);

// The three provider functions. The token functions hold the sign-in service weakly and yield nothing
// once it is gone; they call it directly, since it guards its own state and must not hold the main
// thread during an exchange. The header function hops to the main thread, where the values live, and
// yields no headers once `versionInfo` yields nothing (its owner is gone).
BackendChatService::Providers make(std::weak_ptr<AuthService> auth, MainExecutor& mainExecutor,
                                   std::function<std::optional<VersionInfo>()> versionInfo);

}  // namespace BackendProviders

}  // namespace velmora
