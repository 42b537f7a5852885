#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// Backend URLs. "VELMORA_API_BASE" overrides the base; "VELMORA_API_URL" and "VELMORA_AUDIO_URL"
// override the chat and audio endpoints outright. Resolved lazily, once per process.
namespace Backend {

inline constexpr const char* kDefaultBaseURL = "https://api.velmora.app";
inline constexpr const char* kBaseEnv = "VELMORA_API_BASE";
inline constexpr const char* kChatEnv = "VELMORA_API_URL";
inline constexpr const char* kAudioEnv = "VELMORA_AUDIO_URL";

// The addresses of one configuration.
struct Endpoints {
    std::string baseURL;
    std::string chatURL;
    std::string audioURL;
    std::string versionsURL;
    std::string trackEventURL;
    std::string validateEmailURL;
};

// Looks an environment variable up; nothing when it is not set.
using Environment = std::function<std::optional<std::string>(const char* name)>;
Environment processEnvironment();

// Works the addresses out from an environment. An override that is not an http(s) address, or that
// is plain http to another machine, is ignored with a log line: the token must not travel in the
// clear.
Endpoints resolve(const Environment& environment);

// The process's addresses, resolved from the process environment on first use.
const Endpoints& current();
inline const std::string& baseURL() {
    return current().baseURL;
}
inline const std::string& chatURL() {
    return current().chatURL;
}
inline const std::string& audioURL() {
    return current().audioURL;
}
inline const std::string& versionsURL() {
    return current().versionsURL;
}
inline const std::string& trackEventURL() {
    return current().trackEventURL;
}
inline const std::string& validateEmailURL() {
    return current().validateEmailURL;
}

// An address beside the chat endpoint: the chat URL less its last two path components, then `first`
// and `second` ("errors"/"report", "conversations"/"log-turn").
std::string derivedURL(std::string_view chatURL, std::string_view first, std::string_view second);

}  // namespace Backend

}  // namespace velmora
