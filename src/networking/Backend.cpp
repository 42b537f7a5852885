/*
 * Works out the backend's endpoint addresses from defaults and environment overrides. Variables
 * are read through a function passed in, so resolution also works on a supplied lookup. A missing,
 * blank or rejected override falls back to the default or to a path under the base address.
 */
#include "networking/Backend.hpp"

#include <cstdlib>

#include "base/HttpUrl.hpp"
#include "base/Text.hpp"
#include "platform/Log.hpp"

namespace velmora::Backend {

namespace {

// The variable's value when it is set and a usable address; nothing otherwise.
std::optional<std::string> overrideFrom(const Environment& environment, const char* name) {
    auto raw = environment(name);
    if (!raw) return std::nullopt;
    std::string value = text::trimSpaces(*raw);
    if (value.empty()) return std::nullopt;
    auto url = HttpUrl::parse(value);
    if (!url) {
        logTagged("Backend", std::string(name) + " is not an http(s) address; ignored");
        return std::nullopt;
    }
    if (!url->isSafeForCredentials()) {
        logTagged("Backend", std::string(name) + " must use https unless it points at this machine; ignored");
        return std::nullopt;
    }
    return value;
}

std::string withoutTrailingSlashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

Environment processEnvironment() {
    return [](const char* name) -> std::optional<std::string> {
        if (const char* v = std::getenv(name)) return std::string(v);
        return std::nullopt;
    };
}

Endpoints resolve(const Environment& environment) {
    Endpoints e;
    e.baseURL = overrideFrom(environment, kBaseEnv).value_or(kDefaultBaseURL);
    // Only this copy loses its trailing slashes; baseURL keeps them as given.
    const std::string base = withoutTrailingSlashes(e.baseURL);
    e.chatURL = overrideFrom(environment, kChatEnv).value_or(base + "/api/ai/chat");
    e.audioURL = overrideFrom(environment, kAudioEnv).value_or(base + "/api/ai/audio");
    e.versionsURL = base + "/api/versions";
    e.trackEventURL = base + "/api/track/event";
    e.validateEmailURL = base + "/api/auth/validate-email";
    return e;
}

const Endpoints& current() {
    // Resolved once, on first use: later changes to the environment go unnoticed.
    static const Endpoints endpoints = resolve(processEnvironment());
    return endpoints;
}

std::string derivedURL(std::string_view chatURL, std::string_view first, std::string_view second) {
    std::string url(chatURL);
    std::string rest;
    // The query or fragment is set aside first, since a slash inside it would pass for a path
    // separator.
    if (auto q = url.find_first_of("?#"); q != std::string::npos) {
        rest = url.substr(q);
        url.resize(q);
    }
    auto schemeEnd = url.find("://");
    std::size_t pathStart = url.find('/', schemeEnd == std::string::npos ? 0 : schemeEnd + 3);
    if (pathStart == std::string::npos) pathStart = url.size();
    // Drops up to two path segments: with "a" and "b", a path of /api/ai/chat?k=1 becomes
    // /api/a/b?k=1.
    for (int i = 0; i < 2; ++i) {
        url = withoutTrailingSlashes(url);
        // Stops once the path is used up; otherwise the next cut would land in the scheme's
        // slashes and lose the host.
        if (url.size() <= pathStart) break;
        url.resize(url.rfind('/'));
    }
    url = withoutTrailingSlashes(url);
    return url + "/" + std::string(first) + "/" + std::string(second) + rest;
}

}  // namespace velmora::Backend
