#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/standins/StandInServer.hpp"

namespace velmora::sim {

// The maker's backend, standing in on 127.0.0.1: the chat, audio, report and turn-log endpoints and
// the e-mail pre-check. It checks the bearer token and required headers of every request but the
// pre-check, records every request for assertions, and answers each path from a queue of scripted
// replies (agent rounds, errors, broken bodies, dropped connections, delays), falling back to a
// default reply per path.
class StandInBackend {
  public:
    static constexpr const char* kChatPath = "/api/ai/chat";
    static constexpr const char* kAudioPath = "/api/ai/audio";
    static constexpr const char* kValidateEmailPath = "/api/auth/validate-email";

    // One function call of an agent reply.
    struct FunctionCall {
        std::string callId;
        std::string name;
        nlohmann::json arguments = nlohmann::json::object();
    };

    // Agent replies in the backend's format.
    static ScriptedReply functionCalls(const std::string& responseId, const std::vector<FunctionCall>& calls);
    static ScriptedReply message(const std::string& responseId, const std::string& text);
    // A reply with an id and nothing else: no text, no calls.
    static ScriptedReply emptyReply(const std::string& responseId);

    StandInBackend();
    ~StandInBackend();

    std::string baseURL() const;
    std::string chatURL() const { return baseURL() + kChatPath; }
    std::string audioURL() const { return baseURL() + kAudioPath; }
    std::string validateEmailURL() const { return baseURL() + kValidateEmailPath; }

    // Tokens: a request is let in when its bearer token was accepted here or the validator (for
    // tokens of the stand-in sign-in service) says yes; otherwise it gets 401.
    void acceptToken(const std::string& token);
    void revokeToken(const std::string& token);
    void setTokenValidator(std::function<bool(const std::string&)> validator);
    // Requests without this header get 400 with a message naming it.
    void requireHeader(const std::string& name);

    // Replies for `path`, used in order, one per request that passes the checks.
    void enqueue(const std::string& path, ScriptedReply reply);
    void enqueueChat(ScriptedReply reply) { enqueue(kChatPath, std::move(reply)); }
    // What `path` answers when its queue is empty (chat: a short message; others: {"ok":true}).
    void setDefaultReply(const std::string& path, ScriptedReply reply);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(const std::string& path) const;
    void clearRequests();

  private:
    ScriptedReply answer(const RecordedRequest& request);

    mutable std::mutex mutex_;
    std::set<std::string> acceptedTokens_;
    std::function<bool(const std::string&)> validator_;
    std::vector<std::string> requiredHeaders_;
    std::map<std::string, std::deque<ScriptedReply>> queues_;
    std::map<std::string, ScriptedReply> defaults_;
    std::vector<RecordedRequest> requests_;
    std::unique_ptr<StandInServer> server_;  // last: stops before the state above goes
};

}  // namespace velmora::sim
