#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Clock.hpp"

namespace velmora::sim {

// One request as a stand-in server saw it. Header names are lower-cased.
struct RecordedRequest {
    std::string method;
    std::string path;
    std::string query;  // the raw query string after "?", empty when none
    std::map<std::string, std::string> headers;
    std::string body;

    std::optional<std::string> header(const std::string& name) const;
    // The body as JSON; null when it is not JSON.
    nlohmann::json json() const;
};

// What a stand-in answers, scripted by a test: any status and body, extra headers, a delay before
// the answer, or a connection dropped after the headers went out.
struct ScriptedReply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::map<std::string, std::string> headers;
    Clock::Duration delay{};
    bool dropConnection = false;
    // When set, the answer is made from the request it answers (the delay above still applies).
    std::function<ScriptedReply(const RecordedRequest&)> fromRequest;
    // When set, the delay ends early once this answers true (asked on the server's thread).
    std::function<bool()> releasedWhen;

    static ScriptedReply json(const nlohmann::json& body, int status = 200);
    // {"message": message} with the status, the way the backend reports its errors.
    static ScriptedReply error(int status, const std::string& message);
    static ScriptedReply raw(int status, std::string body, std::string contentType = "text/plain");
    static ScriptedReply dropped();
    ScriptedReply after(Clock::Duration wait) const;
    // Held until `release` answers true, or at most `longest`.
    ScriptedReply heldUntil(std::function<bool()> release, Clock::Duration longest) const;
};

// A real HTTP server on 127.0.0.1 at a free port, on an HTTP implementation independent of the
// client's. The stand-ins are built on it; it runs from construction to destruction.
class StandInServer {
  public:
    // Answers one request; the handler fills the reply. Runs on the server's worker threads.
    using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

    explicit StandInServer(Handler handler);
    ~StandInServer();
    StandInServer(const StandInServer&) = delete;
    StandInServer& operator=(const StandInServer&) = delete;

    int port() const;
    // "http://127.0.0.1:<port>".
    std::string baseURL() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::sim
