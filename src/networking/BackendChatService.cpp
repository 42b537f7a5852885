/*
 * Sends a chat body to the backend and turns whatever comes back into a JSON object or a typed
 * error. A call takes a copy of the wired functions, gets a token, checks and serialises the body,
 * then goes through the 401 retry, which the audio requests share. A lost connection runs that
 * whole step once more, so one chat call makes at most four exchanges. The tokens sent are
 * collected across all of them, so that the trace and the error text can mask an echo.
 */
#include "networking/BackendChatService.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/Json.hpp"
#include "base/Text.hpp"
#include "networking/APITraceLogger.hpp"
#include "platform/Log.hpp"

namespace velmora {

namespace {

// Serialisers would write NaN and infinities as null; such a body is a caller's mistake, not data.
bool allNumbersFinite(const nlohmann::json& value) {
    // Integers, strings, booleans and null pass; arrays and objects are searched to the bottom.
    if (value.is_number_float()) return std::isfinite(value.get<double>());
    if (value.is_structured()) {
        for (const auto& child : value)
            if (!allNumbersFinite(child)) return false;
    }
    return true;
}

// The token after "Bearer " in the request's "Authorization" header; empty without one.
std::string bearerToken(const HttpRequest& request) {
    auto value = request.headers.get("Authorization");
    if (!value || !text::startsWith(*value, "Bearer ")) return {};
    return value->substr(7);
}

}  // namespace

BackendChatService::BackendChatService(std::string endpoint, std::string audioEndpoint, HttpClient& http)
    : endpoint_(std::move(endpoint)), audioEndpoint_(std::move(audioEndpoint)), http_(http) {}

void BackendChatService::setProviders(Providers providers) {
    std::lock_guard lock(mutex_);
    providers_ = std::move(providers);
}

// Returns a copy, so the wired functions run without the mutex held and may themselves call back
// into this object.
BackendChatService::Providers BackendChatService::providers() const {
    std::lock_guard lock(mutex_);
    return providers_;
}

HttpRequest BackendChatService::authorisedJsonPost(const std::string& url, Clock::Duration timeout,
                                                   const std::string& token, const Providers& wired) {
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.timeout = timeout;
    request.sameOriginRedirects = kSameOriginRedirects;
    request.headers.set("Content-Type", "application/json");
    request.headers.set("Authorization", "Bearer " + token);
    if (wired.versionHeadersProvider)
        for (const auto& [name, value] : wired.versionHeadersProvider()) request.headers.set(name, value);
    return request;
}

BackendResult<BackendChatService::Json> BackendChatService::sendRequest(const Json& body,
                                                                        std::optional<double> timeoutSeconds,
                                                                        std::function<bool()> cancelled) {
    Providers wired = providers();
    if (!wired.authTokenProvider) return BackendChatError::notAuthenticated();
    std::optional<std::string> token = wired.authTokenProvider();
    if (!token) return BackendChatError::notAuthenticated();

    double timeout = timeoutSeconds.value_or(kDefaultTimeoutSeconds);
    // Zero, negative, NaN and infinite timeouts fall back to the default of 150 seconds.
    if (!std::isfinite(timeout) || timeout <= 0) timeout = kDefaultTimeoutSeconds;
    HttpRequest request = authorisedJsonPost(endpoint_, Clock::seconds(timeout), *token, wired);
    request.cancelled = std::move(cancelled);

    // Checked after the token, so a signed-out caller gets the sign-in error even when the body is
    // bad too.
    if (!body.is_object()) return BackendChatError::bodyNotWritable("the body is not a JSON object");
    if (!allNumbersFinite(body))
        return BackendChatError::bodyNotWritable("the body holds a number that is not finite");
    request.body = json::dumpCompact(body);

    // The trace names a placeholder, never the real token or the version headers.
    const APITraceLogger::Headers traced{{"Content-Type", "application/json"},
                                         {"Authorization", "Bearer <token>"}};
    logLine(APITraceLogger::requestEntry(endpoint_, traced, &body));

    std::vector<std::string> sentTokens;  // over every exchange of the call: each may be echoed
    HttpResult result = sendWithAuthRetry(request, "chat", &sentTokens);
    if (!result.ok()) {
        const HttpError& error = result.error();
        // Asked again here because a connection lost after the caller gave up must not be sent a
        // second time.
        const bool stopped = request.cancelled && request.cancelled();
        if (error.code != HttpErrorCode::NetworkConnectionLost || stopped) {
            logLine(
                fmt::format("[chat] request failed: URLError {} {}", error.numericCode(), error.description));
            return BackendChatError::transportFailure(error);
        }
        logLine(
            fmt::format("[chat] connection lost before a reply ({}) — retrying once", error.numericCode()));
        // Starts over from the original request and its first token, so a second 401 refresh is
        // possible here.
        result = sendWithAuthRetry(request, "chat", &sentTokens);
        if (!result.ok()) return BackendChatError::transportFailure(result.error());
    }

    const HttpResponse& response = result.response();
    if (response.status < 100) return BackendChatError::invalidResponse("missing HTTP response");
    // Logged before the status checks, so refused and unparsable replies leave a trace as well.
    APITraceLogger::logResponse("API Proxy", endpoint_, response.status, &response.body, sentTokens);
    // A 401 that gets this far means there was no fresh token, or the repeat was refused too.
    // requiresSignIn recognises it by this message.
    if (response.status == 401) return BackendChatError::invalidResponse(kNotAuthenticatedReplyMessage);
    if (response.status < 200 || response.status > 299)
        return BackendChatError::http(
            response.status, text::isValidUtf8(response.body) ? response.body : "unknown error", sentTokens);

    // With exceptions turned off, a parse failure yields a discarded value instead of throwing.
    auto parsed = Json::parse(response.body, nullptr, false);
    if (parsed.is_discarded()) return BackendChatError::replyNotJson("the reply is not valid JSON");
    if (!parsed.is_object()) return BackendChatError::invalidResponse("response was not a JSON object");
    return parsed;
}

HttpResult BackendChatService::sendWithAuthRetry(const HttpRequest& request, std::string_view label,
                                                 std::vector<std::string>* sentTokens) {
    // Records a token just before it goes out, so it is known even if the exchange fails. Empty
    // tokens and ones already held are skipped, which keeps the list short when the caller sends
    // the same request twice.
    auto sent = [&](std::string token) {
        if (sentTokens && !token.empty() &&
            std::find(sentTokens->begin(), sentTokens->end(), token) == sentTokens->end())
            sentTokens->push_back(std::move(token));
    };
    sent(bearerToken(request));
    HttpResult first = http_.send(request);
    if (!first.ok() || first.response().status != 401) return first;
    TokenFunction refresher = providers().authTokenRefresher;
    if (!refresher) return first;
    std::optional<std::string> fresh = refresher();
    // Without a refresher or a fresh token the caller gets the original 401 reply, not an error of
    // its own.
    if (!fresh) return first;
    logLine(fmt::format("[{}] 401 with the cached token — refreshed, retrying once", label));
    // The copy keeps the body, timeout and cancellation; the Authorization header is what changes.
    // A 401 to this repeat is returned as it is, so there is no loop.
    HttpRequest repeat = request;
    repeat.headers.set("Authorization", "Bearer " + *fresh);
    sent(*fresh);
    return http_.send(repeat);
}

}  // namespace velmora
