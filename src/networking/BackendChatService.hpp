#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "networking/AudioAnalysisRequests.hpp"
#include "networking/BackendChatError.hpp"
#include "platform/HttpClient.hpp"

namespace velmora {

// Backend client. Chat requests go out as JSON with the bearer token and version headers; a 401
// is retried once after a token refresh, and a connection dropped mid-request is retried once.
// Traffic is traced and replies parsed as JSON. The same transport serves skills, titles and the
// engineer's read, batched parallel audio uploads, diagnostics and turn logs. Thread-safe; every
// call blocks until it has a reply or an error.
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

    // Sends `body` (a JSON object) to the chat endpoint and returns the reply object. Once
    // `cancelled` answers true the exchange is abandoned with the transport's cancellation error.
    BackendResult<Json> sendRequest(const Json& body, std::optional<double> timeoutSeconds = std::nullopt,
                                    std::function<bool()> cancelled = {});

    // Sends a fully built request; after a 401, asks the refresher once and repeats the request with
    // the new token. Transport failures come back as they are. `label` names the request in the log.
    // `sentTokens`, when given, gets each bearer token sent that it does not hold yet, in order.
    HttpResult sendWithAuthRetry(const HttpRequest& request, std::string_view label,
                                 std::vector<std::string>* sentTokens = nullptr);

    // Audio analysis: the clips go out in batches, in parallel, and come back in clip order. Any
    // failed batch fails the whole analysis; HTTP 426 is "plugin_below_minimum".
    BackendResult<AudioAnalysisResponse> analyzeAudio(const AudioAnalysisRequest& request);

    // A named skill text: found and the text, or not found and why. Once `cancelled` answers true the
    // request is abandoned with the transport's cancellation error.
    struct SkillText {
        bool found = false;
        std::string text;
    };
    BackendResult<SkillText> readSkill(const std::string& name, std::function<bool()> cancelled = {});
    // The engineer's read of a track from `evidence`; never empty.
    BackendResult<std::string> engineerRead(const std::string& evidence,
                                            std::function<bool()> cancelled = {});
    // A short title for a thread; may be empty.
    BackendResult<std::string> generateTitle(const std::string& userMessage,
                                             const std::string& assistantReply);
    // The first non-empty text of a reply's "output" items; empty when none.
    static std::string extractTitleText(const Json& reply);
    static std::string cleanTitle(const std::string& title);

    // Diagnostics. None fails: a report answers whether it arrived, a turn log the backend's id of
    // the logged turn. They are sent once, without a retry, a trace or the version headers.
    bool submitToolFailureReport(const std::string& threadID, const std::string& toolName,
                                 const std::string& toolInputJSON, const std::string& toolOutput);
    bool submitErrorReport(const std::string& threadID, const std::optional<std::string>& userMessage,
                           const std::string& assistantMessage, const Json& toolCalls,
                           const std::string& userDescription,
                           const std::optional<Json>& conversationSnapshot);
    std::optional<std::string> submitTurnLog(const std::string& threadID, const std::string& modelTier,
                                             std::int64_t requestCount, const Json& toolCalls, bool shared,
                                             const std::optional<std::string>& userMessage,
                                             const std::string& assistantMessage);

    static constexpr double kEngineerReadTimeoutSeconds = 170;
    static constexpr double kAudioTimeoutSeconds = 75;
    static constexpr double kDiagnosticsTimeoutSeconds = 60;
    // Temporary and permanent redirects within the backend's origin are followed, up to this many
    // hops; any other redirect is answered as the error it is, so the token stays with the backend.
    static constexpr int kSameOriginRedirects = 5;

  private:
    // A JSON POST to `url` carrying the bearer token and the wired version headers.
    static HttpRequest authorisedJsonPost(const std::string& url, Clock::Duration timeout,
                                          const std::string& token, const Providers& wired);
    // One batch of the request's clips; `cancelled` gives the exchange up (the caller's own, or the
    // analysis's once another batch has failed).
    BackendResult<AudioAnalysisResponse> analyzeAudioBatch(const AudioAnalysisRequest& request,
                                                           const std::vector<std::size_t>& indices,
                                                           const std::function<bool()>& cancelled);
    BackendResult<Json> sendAudioRequest(const Json& body, const std::function<bool()>& cancelled);
    // One diagnostic POST; nothing when it could not be sent (no token where one is required).
    std::optional<HttpResult> sendDiagnostic(std::string_view first, std::string_view second,
                                             const Json& body, bool requireToken);

    const std::string endpoint_;
    const std::string audioEndpoint_;
    HttpClient& http_;
    mutable std::mutex mutex_;
    Providers providers_;
};

}  // namespace velmora
