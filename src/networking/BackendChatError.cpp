/*
 * Builds the errors that backend calls hand back and turns them into the text shown for them. Each
 * factory sets the kind and just the fields that go with it, leaving the rest at their defaults,
 * so the kind must be read before the fields. The description masks the sent tokens where it
 * quotes a reply body, which is why an HTTP error carries them along.
 */
#include "networking/BackendChatError.hpp"

#include "networking/SentTokenMask.hpp"

namespace velmora {

BackendChatError BackendChatError::invalidResponse(std::string message) {
    BackendChatError e;
    e.kind = Kind::InvalidResponse;
    e.message = std::move(message);
    return e;
}

BackendChatError BackendChatError::http(int status, std::string body, std::vector<std::string> sentTokens) {
    BackendChatError e;
    e.kind = Kind::Http;
    e.status = status;
    e.body = std::move(body);
    e.sentTokens = std::move(sentTokens);
    return e;
}

BackendChatError BackendChatError::notAuthenticated() {
    BackendChatError e;
    e.kind = Kind::NotAuthenticated;
    return e;
}

BackendChatError BackendChatError::transportFailure(HttpError error) {
    BackendChatError e;
    e.kind = Kind::Transport;
    // Copied before the move below, which would leave the description unspecified.
    e.message = error.description;
    e.transport = std::move(error);
    return e;
}

BackendChatError BackendChatError::replyNotJson(std::string parserMessage) {
    BackendChatError e;
    e.kind = Kind::ReplyNotJson;
    e.message = std::move(parserMessage);
    return e;
}

BackendChatError BackendChatError::bodyNotWritable(std::string reason) {
    BackendChatError e;
    e.kind = Kind::BodyNotWritable;
    e.message = std::move(reason);
    return e;
}

std::string BackendChatError::errorDescription() const {
    switch (kind) {
        case Kind::InvalidResponse:
            return "Backend response could not be parsed: " + message;
        case Kind::Http:
            return "Backend response could not be parsed: HTTP " + std::to_string(status) + ": " +
                   maskSentTokensInBody(body, sentTokens);
        case Kind::NotAuthenticated:
            return "Not authenticated. Sign in via the companion.";
        case Kind::Transport:
            return message;
        case Kind::ReplyNotJson:
            return "The data couldn't be read because it isn't in the correct format. (" + message + ")";
        case Kind::BodyNotWritable:
            return "The request could not be written: " + message;
    }
    return message;
}

// A 401 can arrive in two shapes: as an Http error, or as InvalidResponse with the exact text the
// chat and audio senders put in for it. That text is matched whole, so both sides must keep using
// the one constant.
bool BackendChatError::requiresSignIn() const {
    return kind == Kind::NotAuthenticated || (kind == Kind::Http && status == 401) ||
           (kind == Kind::InvalidResponse && message == kNotAuthenticatedReplyMessage);
}

}  // namespace velmora
