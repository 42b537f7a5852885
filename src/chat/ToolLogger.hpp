#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/Json.hpp"
#include "platform/Clock.hpp"

namespace velmora {

// One executed tool call as the turn's log records it.
struct ToolCallLog {
    std::string timestamp;  // ISO 8601
    std::optional<std::string> callID;
    std::string tool;
    std::string arguments;  // the call's argument JSON text
    bool succeeded = false;
    std::string summary;
    std::optional<std::string> resultJSON;
    std::int64_t durationMs = 0;
    std::int64_t roundIndex = 0;

    // Keys equal to the field names; absent optionals are left out.
    json::Json encode() const;
};

// Developer-only log of agent turns under "tool-logs": for each turn a directory holding a file
// per tool call plus "turn.json", and a sibling turn file. The app never reads these. All writes
// are handed to a private worker thread so disk I/O never blocks the caller, and errors are
// swallowed. After each turn, the logs folder keeps its newest 100 folders and its newest 100
// ".json" files, newest by name (a turn's time stamp and "-N"), whoever named them; its other files
// are left alone.
class ToolLogger {
  public:
    static constexpr std::size_t kKeepTurns = 100;
    static constexpr std::size_t kTurnResponseCut = 1000;

    ToolLogger(std::filesystem::path logsDir, const Clock& clock);
    ~ToolLogger();
    ToolLogger(const ToolLogger&) = delete;
    ToolLogger& operator=(const ToolLogger&) = delete;

    void beginTurn(const std::string& userMessage, const std::optional<std::string>& threadID);
    void logToolCall(ToolCallLog call);
    void endTurn(std::int64_t totalRounds, const std::optional<std::string>& agentResponse);
    // Blocks until everything queued so far has been written.
    void flush();

    const std::filesystem::path& logsDir() const { return logsDir_; }

    // The name a turn stamped `timestamp` gets: the stamp with every ":" replaced by "-" (so
    // "2025-06-01T14:03:27Z" gives 2025-06-01T14-03-27Z).
    static std::string turnFileStem(const std::string& timestamp);
    // The per-call file name: the 1-based position with at least two digits, "_", the tool name
    // with every "/" replaced by "_", ".json".
    static std::string callFileName(std::size_t callIndexInTurn, const std::string& tool);

  private:
    void submit(std::function<void()> work);
    void run();
    void writePerCallFile(const ToolCallLog& call, std::size_t callIndexInTurn);
    void pruneOldLogs(std::size_t keep);
    std::string uniqueStem(const std::string& timestamp) const;

    const std::filesystem::path logsDir_;
    const Clock& clock_;

    // Worker-thread state only.
    std::optional<std::string> turnTimestamp_;
    std::optional<std::string> turnStem_;
    std::optional<std::string> turnUserMessage_;
    std::optional<std::string> turnThreadID_;
    std::vector<ToolCallLog> pendingCalls_;
    std::optional<std::filesystem::path> perTurnDir_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace velmora
