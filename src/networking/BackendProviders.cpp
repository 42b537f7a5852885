/*
 * Supplies the chat client with its tokens and version headers through functions it can call at
 * any later time. The token functions lock the weak pointer for the length of one call, and the
 * header function has versionHeaders run inside the main executor.
 */
#include "networking/BackendProviders.hpp"

#include <algorithm>

#include "base/Text.hpp"

namespace velmora::BackendProviders {

namespace {
std::vector<long long> components(const std::string& version) {
    std::vector<long long> out;
    // A part that is not a number counts as 0, so "1.x.3" becomes 1, 0, 3.
    for (const auto& part : text::split(version, ".")) out.push_back(text::parseInteger(part).value_or(0));
    return out;
}
}  // namespace

bool versionLess(const std::string& a, const std::string& b) {
    auto x = components(a), y = components(b);
    std::size_t n = std::max(x.size(), y.size());
    x.resize(n, 0);
    y.resize(n, 0);
    // The first differing number decides: "1.9" is below "1.10", which a text comparison would
    // reverse. "1.2" and "1.2.0" are equal once padded.
    return x < y;
}

Headers versionHeaders(const VersionInfo& info) {
    Headers headers{{"X-Velmora-Version", info.appVersion}};
    if (!info.pluginVersions.empty()) {
        std::optional<std::string> lowest;
        for (const auto& v : info.pluginVersions) {
            std::string version = v.value_or("0.0.0");
            if (!lowest || versionLess(version, *lowest)) lowest = version;
        }
        headers["X-Velmora-Plugin-Version"] = *lowest;
    }
    if (info.logicVersion) headers["X-Velmora-Logic-Version"] = *info.logicVersion;
    return headers;
}

BackendChatService::Providers make(std::weak_ptr<AuthService> auth, MainExecutor& mainExecutor,
                                   std::function<std::optional<VersionInfo>()> versionInfo) {
    BackendChatService::Providers p;
    p.authTokenProvider = [auth]() -> std::optional<std::string> {
        if (auto service = auth.lock()) return service->getValidToken();
        return std::nullopt;
    };
    p.authTokenRefresher = [auth]() -> std::optional<std::string> {
        if (auto service = auth.lock()) return service->refreshTokenIfNeeded();
        return std::nullopt;
    };
    // The executor is captured by reference, so it must outlive the returned functions. The local
    // headers are too, so the work must be finished when runSync returns.
    p.versionHeadersProvider = [&mainExecutor, versionInfo = std::move(versionInfo)]() {
        Headers headers;
        mainExecutor.runSync([&] {
            if (auto info = versionInfo ? versionInfo() : std::nullopt) headers = versionHeaders(*info);
        });
        return headers;
    };
    return p;
}

}  // namespace velmora::BackendProviders
