#include "networking/BackendChatError.hpp"

#include <algorithm>

namespace velmora {

namespace {

// `body` with each stretch that one of `tokens` covers (overlaps and neighbours joined into one)
// shown as `mask`, so that no part of a token stays in the text.
std::string masked(std::string_view body, const std::vector<std::string>& tokens, std::string_view mask) {
    std::vector<bool> covered(body.size(), false);
    bool any = false;
    for (const auto& token : tokens) {
        if (token.empty()) continue;
        for (auto at = body.find(token); at != std::string_view::npos; at = body.find(token, at + 1)) {
            std::fill_n(covered.begin() + static_cast<std::ptrdiff_t>(at), token.size(), true);
            any = true;
        }
    }
    if (!any) return std::string(body);
    std::string out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (!covered[i]) {
            out += body[i];
        } else if (i == 0 || !covered[i - 1]) {
            out.append(mask);
        }
    }
    return out;
}

}  // namespace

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
                   masked(body, sentTokens, "<redacted>");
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

bool BackendChatError::requiresSignIn() const {
    return kind == Kind::NotAuthenticated || (kind == Kind::Http && status == 401) ||
           (kind == Kind::InvalidResponse && message == kNotAuthenticatedReplyMessage);
}

}  // namespace velmora
