// Cost of one append to a thread of a long conversation, beside the floor of one atomic write of the
// same number of bytes. The store's first operation after start reads and checks the whole file
// (first_op_per_read_and_write: its time over that of one read of the file plus one atomic write of
// it, measured right after it in the same run; first_op_ms, against the half second it should stay
// under); the appends after it are what a user waits for message by message (append_per_write:
// their time over that of one atomic write of the same file, measured in between them).
#include <chrono>
#include <cstdlib>
#include <filesystem>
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

BENCHMARK(BM_ConversationAppend)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
// A few appends at the largest size, so that the steady cost is seen past the first ones.
BENCHMARK(BM_ConversationAppend)->Arg(10000)->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AtomicWriteFloor)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora
