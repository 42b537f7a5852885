// Cost of loading a long thread into the transcript's row model (grouping its tool calls by round and
// telling the view), and of the rebuild each live tool call causes on such a thread, beside the floor
// of copying the same entries once, which any load of the thread pays. Times are also reported per
// 1,000 rows.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ui/TranscriptModel.hpp"

namespace velmora {
namespace {

constexpr std::size_t kEntries = 10000;

// A thread of turns: the user's message, two tool calls of one round, one of the next, the reply.
const std::vector<ConversationEntry>& longThread() {
    static const std::vector<ConversationEntry> entries = [] {
        std::vector<ConversationEntry> out;
        out.reserve(kEntries);
        for (std::size_t i = 0; out.size() < kEntries; ++i) {
            const std::size_t user = out.size();
            const std::string stamp = "2026-01-01T00:00:" + std::to_string(100000 + i);
            ConversationEntry ask;
            ask.role = ConversationRole::user;
            ask.content = "Make the bass warmer and sit it under the kick, turn " + std::to_string(i);
            ask.timestamp = stamp + "a";
            out.push_back(ask);
            for (int c = 0; c < 3 && out.size() < kEntries; ++c) {
                ConversationEntry call;
                call.role = ConversationRole::toolCall;
                call.toolCallID = "call-" + std::to_string(i) + "-" + std::to_string(c);
                call.toolName = c == 2 ? "set_plugin_parameter" : "get_plugin_parameters";
                call.arguments = R"({"track":"Bass","plugin_index":0})";
                call.roundIndex = c == 2 ? 1 : 0;
                call.succeeded = true;
                call.summary = "Read 24 parameters of Channel EQ on Bass";
                call.userEntryIndex = static_cast<std::int64_t>(user);
                call.timestamp = stamp + "c" + std::to_string(c);
                out.push_back(call);
            }
            if (out.size() < kEntries) {
                ConversationEntry reply;
                reply.role = ConversationRole::assistant;
                reply.content =
                    "I cut 3 dB at 300 Hz on the bass and raised the low shelf; listen to the chorus.";
                reply.timestamp = stamp + "z";
                out.push_back(reply);
            }
        }
        return out;
    }();
    return entries;
}

void perThousandRows(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kEntries));
    state.counters["time_per_1000_rows"] =
        benchmark::Counter(static_cast<double>(kEntries) / 1000.0,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_FloorTranscriptCopy(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<ConversationEntry> copy = longThread();
        benchmark::DoNotOptimize(copy.data());
    }
    perThousandRows(state);
}

void BM_TranscriptLoad(benchmark::State& state) {
    for (auto _ : state) {
        TranscriptModel model;
        model.applyEntries(longThread());
        benchmark::DoNotOptimize(model.rowCount());
    }
    perThousandRows(state);
}

// One started call on a loaded thread: the rows are rebuilt, only the new one is told.
void BM_TranscriptLiveCall(benchmark::State& state) {
    TranscriptModel model;
    model.applyEntries(longThread());
    ToolCallInfo call;
    call.id = "live";
    call.toolName = "list_tracks";
    call.displayName = ToolCallInfo::displayNameFor(call.toolName);
    for (auto _ : state) {
        model.appendToolCall(call, Clock::TimePoint{});
        model.clearTurnToolGroups();
        model.rebuildTranscriptFromEntries();
    }
    perThousandRows(state);
}

BENCHMARK(BM_FloorTranscriptCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranscriptLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranscriptLiveCall)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora
