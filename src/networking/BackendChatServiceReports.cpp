#include <utility>

#include "base/Json.hpp"
#include "networking/Backend.hpp"
#include "networking/BackendChatService.hpp"
#include "support/AppVersion.hpp"

namespace velmora {

std::optional<HttpResult> BackendChatService::sendDiagnostic(std::string_view first, std::string_view second,
                                                             const Json& body, bool requireToken) {
    HttpRequest request;
    request.method = "POST";
    request.url = Backend::derivedURL(endpoint_, first, second);
    request.timeout = Clock::seconds(kDiagnosticsTimeoutSeconds);
    request.sameOriginRedirects = kSameOriginRedirects;
    request.headers.set("Content-Type", "application/json");
    Providers wired = providers();
    std::optional<std::string> token = wired.authTokenProvider ? wired.authTokenProvider() : std::nullopt;
    if (token)
        request.headers.set("Authorization", "Bearer " + *token);
    else if (requireToken)
        return std::nullopt;
    request.body = json::dumpCompact(body);
    return http_.send(request);
}

namespace {

bool accepted(const std::optional<HttpResult>& result) {
    return result && result->ok() && result->response().status >= 200 && result->response().status <= 299;
}

}  // namespace

bool BackendChatService::submitToolFailureReport(const std::string& threadID, const std::string& toolName,
                                                 const std::string& toolInputJSON,
                                                 const std::string& toolOutput) {
    // Member by member, and each value taken apart before it dies (see json::dismantle): the report
    // is sent from a worker where memory may run short.
    auto parsed = json::parse(toolInputJSON);
    const json::DismantleOnExit parsedGoes(parsed);
    Json input = parsed && parsed->is_structured() ? std::move(*parsed) : Json(toolInputJSON);
    const json::DismantleOnExit inputGoes(input);
    Json body = Json::object();
    const json::DismantleOnExit bodyGoes(body);
    body["thread_id"] = threadID;
    body["app_version"] = reportAppVersion();
    body["failure_type"] = "tool_failure";
    body["tool_name"] = toolName;
    body["tool_input"] = std::move(input);
    body["tool_output"] = toolOutput;
    return accepted(sendDiagnostic("errors", "report", body, true));
}

bool BackendChatService::submitErrorReport(const std::string& threadID,
                                           const std::optional<std::string>& userMessage,
                                           const std::string& assistantMessage, const Json& toolCalls,
                                           const std::string& userDescription,
                                           const std::optional<Json>& conversationSnapshot) {
    // Member by member, and taken apart before it dies (see json::dismantle): the report is sent from
    // a worker where memory may run short.
    Json body = Json::object();
    const json::DismantleOnExit bodyGoes(body);
    body["thread_id"] = threadID;
    body["app_version"] = reportAppVersion();
    body["user_message"] = userMessage.value_or("");
    body["assistant_message"] = assistantMessage;
    body["tool_calls"] = toolCalls;
    body["user_description"] = userDescription;
    if (conversationSnapshot) body["conversation_snapshot"] = *conversationSnapshot;
    // A report is worth having even from a signed-out user: it goes without the header then.
    return accepted(sendDiagnostic("errors", "report", body, false));
}

std::optional<std::string> BackendChatService::submitTurnLog(const std::string& threadID,
                                                             const std::string& modelTier,
                                                             std::int64_t requestCount, const Json& toolCalls,
                                                             bool shared,
                                                             const std::optional<std::string>& userMessage,
                                                             const std::string& assistantMessage) {
    // Member by member, and taken apart before it dies, as the error report.
    Json body = Json::object();
    const json::DismantleOnExit bodyGoes(body);
    body["thread_id"] = threadID;
    body["app_version"] = reportAppVersion();
    body["tier"] = modelTier;
    body["request_count"] = requestCount;
    body["tool_calls"] = toolCalls;
    body["shared"] = shared;
    if (shared) {
        body["user_message"] = userMessage.value_or("");
        body["assistant_message"] = assistantMessage;
    }
    auto result = sendDiagnostic("conversations", "log-turn", body, true);
    // The status is not examined: an id in the reply is the log's id whatever the status.
    if (!result || !result->ok()) return std::nullopt;
    auto reply = json::parse(result->response().body);
    const json::DismantleOnExit replyGoes(reply);
    if (!reply || !reply->is_object()) return std::nullopt;
    auto id = reply->find("message_id");
    if (id == reply->end() || !id->is_string()) return std::nullopt;
    return id->get<std::string>();
}

}  // namespace velmora
