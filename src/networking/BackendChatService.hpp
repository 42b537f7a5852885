#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "networking/BackendChatError.hpp"
#include "platform/HttpClient.hpp"

namespace velmora {

// The application's one client of the maker's backend: sends a JSON request to the chat endpoint with
// the user's token and the version headers, repeats it once with a refreshed token after a 401 and
// once after a connection lost mid-request, traces it, and reads the JSON reply. Safe to use from
// several threads at once; each call blocks its thread until the reply (or the failure) is in.
class BackendChatService {
  public:
    using Json = nlohmann::json;
    using TokenFunction = std::function<std::optional<std::string>()>;
    using HeadersFunction = std::function<std::map<std::string, std::string>()>;

    // The functions through which the client reaches the sign-in service and the version headers;
    // wired once by the application shell when the main window exists. Absent until then.
    struct Providers {
        TokenFunction authTokenProvider;         // the current access token, or nothing when signed out
        TokenFunction authTokenRefresher;        // a fresh token to repeat a refused request with
        HeadersFunction versionHeadersProvider;  // extra headers, name to value
    };

    // Agent rounds, skills and titles; the engineer's read passes its own.
    static constexpr double kDefaultTimeoutSeconds = 150;

    BackendChatService(std::string endpoint, std::string audioEndpoint, HttpClient& http);

    const std::string& endpoint() const { return endpoint_; }
    const std::string& audioEndpoint() const { return audioEndpoint_; }

    void setProviders(Providers providers);
    Providers providers() const;

    // Sends `body` (a JSON object) to the chat endpoint and returns the reply object.
    BackendResult<Json> sendRequest(const Json& body, std::optional<double> timeoutSeconds = std::nullopt);

    // Sends a fully built request; after a 401, asks the refresher once and repeats the request with
    // the new token. Transport failures come back as they are. `label` names the request in the log.
    HttpResult sendWithAuthRetry(const HttpRequest& request, std::string_view label);

  private:
    const std::string endpoint_;
    const std::string audioEndpoint_;
    HttpClient& http_;
    mutable std::mutex mutex_;
    Providers providers_;
};

}  // namespace velmora
