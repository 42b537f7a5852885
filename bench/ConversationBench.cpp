// Cost of one append to a thread of a long conversation, beside the floor of one atomic write of the
// same number of bytes. The store's first operation after start reads and checks the whole file
// (first_op_per_read_and_write: its time over that of one read of the file plus one atomic write of
// it, measured right after it in the same run; first_op_ms, against the half second it should stay
// under); the appends after it are what a user waits for message by message (append_per_write:
// their time over that of one atomic write of the same file, measured in between them).
//
// BM_ConversationPeakMemory: how far the process's resident memory rises above where it stood while
// the store reads the chat window's state, and while it appends one entry, as a ratio to the size of
// the file (state_peak_per_file, append_peak_per_file): a store of many of the shortest entries,
// written compactly (the most entries a file of its size can hold), beside one of few long tool
// calls in the store's own form.
//
// BM_ConversationStoreCost: at 10, 60 and 200 MB, for a store of many short messages and one of few
// long tool calls (both in the store's own form), the floor of one operation (one read of the file
// and one atomic write of the same bytes, timed right beside it), the start (a new store's state
// read and id list: start_per_floor) and an append to the thread (append_per_floor, the mean of a
// few), with the resident memory each rises above where it stood, as a ratio to the file's size
// (start_peak_per_file, append_peak_per_file).
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <benchmark/benchmark.h>

#include "adapters/SteadyClock.hpp"
#include "base/AtomicFile.hpp"
#include "conversation/ConversationStore.hpp"
#include "conversation/StoreFiles.hpp"
#include "support/AppPaths.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// A support folder of its own for one benchmark, removed afterwards.
struct BenchFolder {
    fs::path path;
    BenchFolder() {
        std::string templ = (fs::temp_directory_path() / "velmora-bench-XXXXXX").string();
        path = ::mkdtemp(templ.data());
        ::setenv(AppPaths::kSupportDirEnv, path.c_str(), 1);
    }
    ~BenchFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
        ::unsetenv(AppPaths::kSupportDirEnv);
    }
};

// One thread of `entries` tool-call entries whose outputs run from 2 to 16 KB.
std::string threadFile(std::size_t entries, const std::string& threadID) {
    return testing::storeOfToolCalls(entries, threadID,
                                     [](std::size_t i) { return 2048 + (i * 7919) % (14 * 1024); });
}

void BM_ConversationAppend(benchmark::State& state) {
    using Steady = std::chrono::steady_clock;
    BenchFolder folder;
    SteadyClock clock;
    const std::string id = "6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F";
    ConversationStore store(clock);
    writeFileAtomically(store.fileURL(), threadFile(static_cast<std::size_t>(state.range(0)), id));
    const auto start = Steady::now();
    store.append(ConversationRole::assistant, "Done.", id);
    const double firstMs = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
    state.counters["first_op_ms"] = firstMs;
    state.counters["first_op_per_500ms"] = firstMs / 500.0;

    // The floor of the first operation: one read of the file and one atomic write of what was read.
    const auto floorFile = AppPaths::appSupportDirectory() / "floor.json";
    const auto floorStart = Steady::now();
    const auto bytes = readWholeFile(store.fileURL(), std::size_t{1} << 30).value_or("");
    writeFileAtomically(floorFile, bytes);
    const double floorMs = std::chrono::duration<double, std::milli>(Steady::now() - floorStart).count();
    state.counters["first_op_per_read_and_write"] = firstMs / floorMs;

    // Each append is followed by one atomic write of the same bytes to another file, timed apart
    // from the benchmark's own clock, so that both meet the same disk.
    double appendSeconds = 0, writeSeconds = 0;
    for (auto _ : state) {
        const auto before = Steady::now();
        store.append(ConversationRole::assistant, "Done.", id);
        const auto appended = Steady::now();
        state.PauseTiming();
        writeFileAtomically(floorFile, bytes);
        writeSeconds += std::chrono::duration<double>(Steady::now() - appended).count();
        appendSeconds += std::chrono::duration<double>(appended - before).count();
        state.ResumeTiming();
    }
    state.counters["file_MB"] = static_cast<double>(fs::file_size(store.fileURL())) / 1e6;
    if (writeSeconds > 0) state.counters["append_per_write"] = appendSeconds / writeSeconds;
}

void BM_AtomicWriteFloor(benchmark::State& state) {
    BenchFolder folder;
    auto bytes = threadFile(static_cast<std::size_t>(state.range(0)), "T");
    auto file = AppPaths::appSupportDirectory() / "floor.json";
    for (auto _ : state) writeFileAtomically(file, bytes);
    state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
}

// A field of /proc/self/status, in kB.
std::int64_t statusKilobytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1));
    return -1;
}

// How far resident memory rose above where it stood while `run` ran.
double peakGrowthBytes(const std::function<void()>& run) {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from now
    const auto before = statusKilobytes("VmRSS");
    run();
    return static_cast<double>(statusKilobytes("VmHWM") - before) * 1024.0;
}

// One thread "A" of the shortest entries, written compactly, up to about `bytes`; streamed to the
// file, so that the text is never held here.
void writeShortEntries(const fs::path& file, std::size_t bytes, std::size_t& entries) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << R"({"threads":[{"createdAt":"2026-01-01T00:00:00.000Z","entries":[)";
    const std::string one = R"({"content":"","role":"user","timestamp":"2026-01-01T00:00:00.000Z"})";
    entries = 0;
    for (std::size_t written = 0; written < bytes; written += one.size() + 1) {
        if (entries++ > 0) out << ',';
        out << one;
    }
    out << R"(],"threadID":"A","title":"Short","updatedAt":"2026-01-01T00:00:00.000Z"}]})";
}

void BM_ConversationPeakMemory(benchmark::State& state) {
    BenchFolder folder;
    SteadyClock clock;
    const bool shortEntries = state.range(0) == 0;
    const auto bytes = static_cast<std::size_t>(state.range(1)) << 20;
    const auto file = AppPaths::appSupportDirectory() / "conversation.json";
    std::size_t entries = 0;
    std::string id = "A";
    if (shortEntries) {
        writeShortEntries(file, bytes, entries);
    } else {
        entries = bytes / (16 * 1024);
        id = "6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F";
        writeFileAtomically(file,
                            testing::storeOfToolCalls(entries, id, [](std::size_t) { return 16 * 1024; }));
    }
    const double size = static_cast<double>(fs::file_size(file));
    double statePeak = 0, appendPeak = 0;
    std::size_t read = 0;
    for (auto _ : state) {
        ConversationStore store(clock);
        statePeak = peakGrowthBytes([&] { read = store.conversationState(id).entries.size(); });
        appendPeak = peakGrowthBytes([&] { store.append(ConversationRole::assistant, "Done.", id); });
    }
    state.counters["file_MB"] = size / 1e6;
    state.counters["entries"] = static_cast<double>(read);
    state.counters["entries_written"] = static_cast<double>(entries);
    state.counters["state_peak_per_file"] = statePeak / size;
    state.counters["append_peak_per_file"] = appendPeak / size;
}

// One thread "A" of the store's own form, about `bytes` long: many short messages, or few tool calls
// of 16 KB of output each.
std::string storeOfShape(bool shortEntries, std::size_t bytes) {
    if (!shortEntries)
        return testing::storeOfToolCalls(bytes / (16 * 1024), "A", [](std::size_t) { return 16 * 1024; });
    StoredConversationThread t;
    t.threadID = "A";
    t.title = "Short";
    t.createdAt = t.updatedAt = "2026-01-01T00:00:00.000Z";
    ConversationEntry e;
    e.timestamp = t.updatedAt;
    e.content = "Turn the bass down a little";
    StoredConversationState state;
    t.entries = {e};
    state.threads.push_back(t);
    const std::string one = json::dumpPretty(state.encode());
    // The entry as the writer writes it inside the thread, repeated.
    const std::string entry = json::dumpPretty(e.encode());
    std::string indented;
    for (char c : entry) {
        indented += c;
        if (c == '\n') indented += std::string(8, ' ');
    }
    const auto at = one.find(indented);
    std::string out = one.substr(0, at);
    out.reserve(bytes + one.size());
    const std::string separator = ",\n" + std::string(8, ' ');
    out += indented;
    while (out.size() < bytes) {
        out += separator;
        out += indented;
    }
    return out + one.substr(at + indented.size());
}

void BM_ConversationStoreCost(benchmark::State& state) {
    using Steady = std::chrono::steady_clock;
    auto seconds = [](Steady::time_point from) {
        return std::chrono::duration<double>(Steady::now() - from).count();
    };
    BenchFolder folder;
    SteadyClock clock;
    const bool shortEntries = state.range(0) == 0;
    const auto file = AppPaths::appSupportDirectory() / "conversation.json";
    const auto floorFile = AppPaths::appSupportDirectory() / "floor.json";
    writeFileAtomically(file, storeOfShape(shortEntries, static_cast<std::size_t>(state.range(1)) << 20));
    const double size = static_cast<double>(fs::file_size(file));
    // One read of the file and one atomic write of what was read.
    auto floor = [&] {
        const auto start = Steady::now();
        const auto bytes = readWholeFile(file, std::size_t{1} << 31).value_or("");
        writeFileAtomically(floorFile, bytes);
        return seconds(start);
    };
    constexpr int kAppends = 3;
    double startSeconds = 0, startFloor = 0, appendSeconds = 0, appendFloor = 0, startPeak = 0,
           appendPeak = 0;
    std::size_t entries = 0;
    for (auto _ : state) {
        ConversationStore store(clock);
        startFloor = floor();
        startPeak = peakGrowthBytes([&] {
            const auto start = Steady::now();
            entries = store.conversationState(std::nullopt).entries.size();
            store.allThreadIDs();
            startSeconds = seconds(start);
        });
        for (int i = 0; i < kAppends; ++i) {
            appendFloor += floor();
            appendPeak = std::max(appendPeak, peakGrowthBytes([&] {
                                      const auto start = Steady::now();
                                      store.append(ConversationRole::assistant, "Done.", std::string("A"));
                                      appendSeconds += seconds(start);
                                  }));
        }
    }
    state.counters["file_MB"] = size / 1e6;
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["floor_ms"] = 1000 * appendFloor / kAppends;
    state.counters["start_per_floor"] = startSeconds / startFloor;
    state.counters["append_per_floor"] = appendSeconds / appendFloor;
    state.counters["start_peak_per_file"] = startPeak / size;
    state.counters["append_peak_per_file"] = appendPeak / size;
}

BENCHMARK(BM_ConversationStoreCost)
    ->ArgsProduct({{0, 1}, {10, 60, 200}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConversationAppend)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
// Many short entries beside few long ones, at the same file size.
BENCHMARK(BM_ConversationPeakMemory)
    ->Args({0, 60})
    ->Args({1, 60})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
// A few appends at the largest size, so that the steady cost is seen past the first ones.
BENCHMARK(BM_ConversationAppend)->Arg(10000)->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AtomicWriteFloor)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora
