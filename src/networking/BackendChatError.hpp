#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/HttpClient.hpp"

namespace velmora {

// Single error type for backend calls: the backend's three error cases plus transport failure,
// non-JSON reply and request-body serialisation failure.
struct BackendChatError {
    enum class Kind {
        InvalidResponse,   // `message` says what was wrong with the reply
        Http,              // `status` outside 200 to 299, `body` the reply text
        NotAuthenticated,  // no token: nothing was sent
        Transport,         // no answer: `transport` holds the failure (a time-out included)
        ReplyNotJson,      // the reply body is not JSON: `message` is the parser's text
        BodyNotWritable,   // the request body cannot be serialised: nothing was sent
    };

    Kind kind = Kind::InvalidResponse;
    std::string message;
    int status = 0;
    std::string body;
    // Every access token the call sent, refused ones included (`Http` only); masked where the body
    // repeats one, as sent or with JSON escapes.
    std::vector<std::string> sentTokens;
    std::optional<HttpError> transport;

    static BackendChatError invalidResponse(std::string message);
    static BackendChatError http(int status, std::string body, std::vector<std::string> sentTokens = {});
    static BackendChatError notAuthenticated();
    static BackendChatError transportFailure(HttpError error);
    static BackendChatError replyNotJson(std::string parserMessage);
    static BackendChatError bodyNotWritable(std::string reason);

    // The text shown for the error. A reply body in it is shown whole, except the sent tokens wherever
    // the body repeats one.
    std::string errorDescription() const;

    // Whether the backend refused the sign-in (no token, or a 401 even after a refresh): the user
    // must sign in again rather than send the message again.
    bool requiresSignIn() const;
};

inline constexpr const char* kNotAuthenticatedReplyMessage = "Not authenticated. Please sign in.";

// A value or a BackendChatError.
template <class T>
class BackendResult {
  public:
    BackendResult(T value) : value_(std::move(value)) {}
    BackendResult(BackendChatError error) : value_(std::move(error)) {}

    bool ok() const { return std::holds_alternative<T>(value_); }
    const T& value() const { return std::get<T>(value_); }
    T& value() { return std::get<T>(value_); }
    const BackendChatError& error() const { return std::get<BackendChatError>(value_); }

  private:
    std::variant<T, BackendChatError> value_;
};

}  // namespace velmora
