#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/standins/StandInServer.hpp"

namespace velmora::sim {

// The maker's backend, standing in on 127.0.0.1: the chat, audio, report and turn-log endpoints and
// the e-mail pre-check. It checks the bearer token and required headers of every request but the
// pre-check, the versions document and product events, records every request for assertions, and answers each
// path from a queue of scripted replies (agent rounds, errors, broken bodies, dropped connections, delays),
// falling back to a default reply per path.
class StandInBackend {
  public:
    static constexpr const char* kChatPath = "/api/ai/chat";
    static constexpr const char* kAudioPath = "/api/ai/audio";
    static constexpr const char* kValidateEmailPath = "/api/auth/validate-email";
    static constexpr const char* kReportPath = "/api/errors/report";
    static constexpr const char* kTurnLogPath = "/api/conversations/log-turn";
    static constexpr const char* kTurnArtifactPath = "/api/conversations/log-artifact";
    static constexpr const char* kVersionsPath = "/api/versions";       // public: no token
    static constexpr const char* kTrackEventPath = "/api/track/event";  // public: no token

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
    // A skill reply: found with its text, or not found with the backend's message.
    static ScriptedReply skill(bool found, const std::string& textOrMessage);
    // An "understand" or "title" reply whose output holds `text`.
    static ScriptedReply outputText(const std::string& text);
    // One clip's analysis in an audio reply.
    struct AudioResult {
        std::string trackName;
        std::string description;
        double durationSeconds = 0;
        std::optional<std::string> error;
    };
    static ScriptedReply audioResults(const std::vector<AudioResult>& results, double costCents);
    // An audio reply that describes every clip of the request it answers, in order ("heard <track>").
    static ScriptedReply echoAudio(double costCentsPerClip);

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
    // Requests without this header get 400 with a message naming it (on every path, or on one).
    void requireHeader(const std::string& name);
    void requireHeaderOn(const std::string& path, const std::string& name);

    // Replies for `path`, used in order, one per request that passes the checks.
    void enqueue(const std::string& path, ScriptedReply reply);
    void enqueueChat(ScriptedReply reply) { enqueue(kChatPath, std::move(reply)); }
    // Replies for chat requests of one "kind" ("agent" for every agent round, the later rounds that
    // carry no kind included; "skill", "understand", "title"), used before the chat queue.
    void enqueueChatKind(const std::string& kind, ScriptedReply reply);
    // The skills the backend keeps, by name; a skill request for a name here that no queued reply
    // answers gets its text. A few working-knowledge skills are there from the start.
    void addSkill(const std::string& name, const std::string& text);
    // What `path` answers when its queue is empty (chat: a short message; others: {"ok":true}).
    void setDefaultReply(const std::string& path, ScriptedReply reply);

    // The requests recorded, oldest first: every one since the last clear, or, once a bound is
    // set, the newest of each path up to the bound.
    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(const std::string& path) const;
    // From now on keeps only the newest `perPath` requests of each path: a long run keeps what a
    // reader of the newest needs and no more.
    void keepNewestRequests(std::size_t perPath);
    // Blocks until `count` requests to `path` have arrived since the last clear (kept or not) or
    // `bound` of real time has passed.
    bool waitForRequests(const std::string& path, std::size_t count,
                         std::chrono::steady_clock::duration bound) const;
    void clearRequests();

  private:
    ScriptedReply answer(const RecordedRequest& request);
    ScriptedReply nextReply(const RecordedRequest& request);  // under the lock

    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::set<std::string> acceptedTokens_;
    std::function<bool(const std::string&)> validator_;
    std::vector<std::string> requiredHeaders_;
    std::map<std::string, std::vector<std::string>> requiredHeadersByPath_;
    std::map<std::string, std::deque<ScriptedReply>> queues_;
    std::map<std::string, std::deque<ScriptedReply>> chatKindQueues_;
    std::map<std::string, ScriptedReply> defaults_;
    std::map<std::string, std::string> skills_;
    std::vector<RecordedRequest> requests_;
    std::optional<std::size_t> keptPerPath_;
    std::map<std::string, std::size_t> arrivals_;  // per path, since the last clear
    std::unique_ptr<StandInServer> server_;        // last: stops before the state above goes
};

}  // namespace velmora::sim
