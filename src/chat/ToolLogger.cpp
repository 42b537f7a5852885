#include "chat/ToolLogger.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/AtomicFile.hpp"
#include "base/HeldFolder.hpp"
#include "base/ReadOnlyFolders.hpp"
#include "base/Text.hpp"
#include "base/ThreadStart.hpp"
#include "base/Time.hpp"
#include "platform/Log.hpp"

namespace velmora {

using json::Json;
namespace fs = std::filesystem;

namespace {

// Parses any JSON (scalars too); unparseable input is kept as a string.
Json parsedOrText(const std::string& text) {
    auto parsed = json::parse(text);
    return parsed ? *parsed : Json(text);
}

// The key an entry of the logs folder sorts by, newest first: a name this logger gives a turn (a
// time stamp such as 2025-06-01T14-03-27Z, maybe followed by the "-N" that a later turn of the same
// second gets) sorts by its time stamp and N (1 without one), so -10 follows -9; any other name
// sorts by the whole name and 0.
struct SortKey {
    std::string text;
    unsigned long long number = 0;

    bool newerThan(const SortKey& other) const {
        if (text != other.text) return text > other.text;
        return number > other.number;
    }
};

std::optional<SortKey> turnKey(const std::string& name) {
    static constexpr std::string_view kShape = "0000-00-00T00-00-00Z";
    if (name.size() < kShape.size()) return std::nullopt;
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        const bool digit = name[i] >= '0' && name[i] <= '9';
        if (kShape[i] == '0' ? !digit : name[i] != kShape[i]) return std::nullopt;
    }
    SortKey turn{name.substr(0, kShape.size()), 1};
    if (name.size() == kShape.size()) return turn;
    const std::string_view digits = std::string_view(name).substr(kShape.size() + 1);
    if (name[kShape.size()] != '-' || digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    auto number = text::parseInteger(digits);
    if (!number) return std::nullopt;
    turn.number = static_cast<unsigned long long>(*number);
    return turn;
}

// The logs folder's entries of one kind, newest first: its folders, or its ".json" files. A link
// is never a folder, whatever it points at.
std::vector<std::string> entriesNewestFirst(const SweptFolder& logs, bool folders) {
    std::vector<std::pair<SortKey, std::string>> found;
    const auto entries = logs.entries();
    if (!entries) return {};
    for (const auto& entry : *entries) {
        if (folders ? !entry.isFolder : (entry.isFolder || fs::path(entry.name).extension() != ".json"))
            continue;
        const std::string turnPart = folders ? entry.name : fs::path(entry.name).stem().string();
        auto key = turnKey(turnPart);
        found.emplace_back(key ? std::move(*key) : SortKey{entry.name, 0}, entry.name);
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first.newerThan(b.first); });
    std::vector<std::string> out;
    out.reserve(found.size());
    for (auto& [key, name] : found) out.push_back(std::move(name));
    return out;
}

}  // namespace

Json ToolCallLog::encode() const {
    Json j = {{"timestamp", timestamp},  {"tool", tool},       {"arguments", arguments},
              {"succeeded", succeeded},  {"summary", summary}, {"durationMs", durationMs},
              {"roundIndex", roundIndex}};
    if (callID) j["callID"] = *callID;
    if (resultJSON) j["resultJSON"] = *resultJSON;
    return j;
}

ToolLogger::ToolLogger(fs::path logsDir, const Clock& clock) : logsDir_(std::move(logsDir)), clock_(clock) {
    std::error_code ec;
    if (writableAt(logsDir_)) fs::create_directories(logsDir_, ec);
    // Without a thread for it no log is written; the turns go on.
    runContained("ToolLogger", "The tool log's writer did not start; tool logs are not written",
                 [this] { worker_ = startThread([this] { run(); }); });
}

ToolLogger::~ToolLogger() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

std::string ToolLogger::turnFileStem(const std::string& timestamp) {
    return text::replaceAll(timestamp, ":", "-");
}

std::string ToolLogger::callFileName(std::size_t callIndexInTurn, const std::string& tool) {
    char index[32];
    std::snprintf(index, sizeof index, "%02zu", callIndexInTurn);
    // The tool name stays as the model gave it, but for "/", which would open a folder.
    return std::string(index) + "_" + text::replaceAll(tool, "/", "_") + ".json";
}

void ToolLogger::submit(std::function<void()> work) {
    if (!worker_.joinable()) return;  // no writer: nothing would ever take it
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void ToolLogger::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, and everything queued is written
        auto work = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        try {
            work();
        } catch (...) {
            // A record that cannot be made or written (memory ran out, say) is dropped, as a failed
            // write is: the log is for diagnosis only.
        }
        lock.lock();
        busy_ = false;
        if (queue_.empty()) idle_.notify_all();
    }
}

void ToolLogger::flush() {
    if (!worker_.joinable()) return;
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

std::string ToolLogger::uniqueStem(const std::string& timestamp) const {
    // Two turns within one second would otherwise share a folder and overwrite each other's files.
    const std::string base = turnFileStem(timestamp);
    std::string stem = base;
    for (int n = 2;; ++n) {
        std::error_code e1, e2;
        if (!fs::exists(logsDir_ / stem, e1) && !fs::exists(logsDir_ / (stem + ".json"), e2)) return stem;
        stem = base + "-" + std::to_string(n);
    }
}

void ToolLogger::beginTurn(const std::string& userMessage, const std::optional<std::string>& threadID) {
    const std::string timestamp = timefmt::iso8601(clock_.wallNow());
    submit([this, timestamp, userMessage, threadID] {
        pendingCalls_.clear();
        turnTimestamp_ = timestamp;
        turnUserMessage_ = userMessage;
        turnThreadID_ = threadID;
        turnStem_ = uniqueStem(timestamp);
        fs::path dir = logsDir_ / *turnStem_;
        std::error_code ec;
        if (writableAt(dir)) fs::create_directories(dir, ec);
        perTurnDir_ = dir;
    });
}

void ToolLogger::logToolCall(ToolCallLog call) {
    submit([this, call = std::move(call)] {
        pendingCalls_.push_back(call);
        writePerCallFile(call, pendingCalls_.size());
    });
}

void ToolLogger::writePerCallFile(const ToolCallLog& call, std::size_t callIndexInTurn) {
    if (!perTurnDir_) return;
    Json j = {{"timestamp", call.timestamp},
              {"callId", call.callID ? Json(*call.callID) : Json(nullptr)},
              {"tool", call.tool},
              {"roundIndex", call.roundIndex},
              {"callIndexInTurn", callIndexInTurn},
              {"durationMs", call.durationMs},
              {"succeeded", call.succeeded},
              {"summary", call.summary},
              {"input", parsedOrText(call.arguments)},
              {"output", call.resultJSON ? parsedOrText(*call.resultJSON) : Json(nullptr)}};
    (void)writeFileAtomically(*perTurnDir_ / callFileName(callIndexInTurn, call.tool), json::dumpPretty(j));
}

void ToolLogger::endTurn(std::int64_t totalRounds, const std::optional<std::string>& agentResponse) {
    submit([this, totalRounds, agentResponse] {
        if (!turnTimestamp_ || !turnUserMessage_) return;
        Json calls = Json::array();
        for (const auto& call : pendingCalls_) calls.push_back(call.encode());
        Json turn = {{"turnTimestamp", *turnTimestamp_},
                     {"userMessage", *turnUserMessage_},
                     {"toolCalls", calls},
                     {"totalRounds", totalRounds}};
        if (turnThreadID_) turn["threadID"] = *turnThreadID_;
        if (agentResponse) turn["agentResponse"] = text::prefixCharacters(*agentResponse, kTurnResponseCut);
        (void)writeFileAtomically(logsDir_ / (*turnStem_ + ".json"), json::dumpPretty(turn));
        if (perTurnDir_) {
            Json summary = {{"timestamp", *turnTimestamp_},
                            {"threadID", turnThreadID_ ? Json(*turnThreadID_) : Json(nullptr)},
                            {"userMessage", *turnUserMessage_},
                            {"totalRounds", totalRounds},
                            {"toolCount", pendingCalls_.size()},
                            {"agentResponse", agentResponse ? Json(*agentResponse) : Json(nullptr)}};
            (void)writeFileAtomically(*perTurnDir_ / "turn.json", json::dumpPretty(summary));
        }
        pendingCalls_.clear();
        turnTimestamp_.reset();
        turnStem_.reset();
        turnUserMessage_.reset();
        turnThreadID_.reset();
        perTurnDir_.reset();
        pruneOldLogs(kKeepTurns);
    });
}

void ToolLogger::pruneOldLogs(std::size_t keep) {
    if (!writableAt(logsDir_)) return;  // the logs of the run that holds the profile
    // Removed by descriptor in the logs folder itself: a logs folder that is a link loses nothing.
    const SweptFolder logs(logsDir_);
    for (bool folders : {false, true}) {
        auto entries = entriesNewestFirst(logs, folders);
        for (std::size_t i = keep; i < entries.size(); ++i) logs.remove(entries[i]);
    }
}

}  // namespace velmora
