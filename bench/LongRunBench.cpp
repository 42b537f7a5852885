// Whether a chat turn costs the same late in a long run of the application as early in it.
//
// BM_LongRunTurnCost assembles the application as the program does, its window's views loaded on
// Qt's offscreen platform and shown, and sends 300 requests through the chat's view model, eight demo
// requests in rotation, each after the one before has ended. The workstation's clock moves on at once
// when something waits on it, so the simulated desktop's waits take no real time; a timer on the
// window's thread moves it in step with real time meanwhile, as the application's own does, and the
// companion instances post as they do in a real run. What is left of a turn's time is mostly the
// reply's reveal, which keeps its real pace (a run takes about six minutes).
//
// The chat as it stood after turn 250 is copied and loaded by a fresh process of this program, which
// sends turns 251 to 300 again: the same requests on the same chat, in a process that has run
// nothing before. Counters:
//   median_ratio   the median time of turns 251-300 over that of the fresh process's same turns
//   cpu_ratio      the window thread's processor time per turn over those turns, the same way
//   rss_kb_per_turn      the resident memory's growth per turn over turns 50-300
//   heap_kb_per_turn     the growth of the allocator's bytes in use per turn over the same turns
//   file_kb_per_turn     the stored chat file's growth per turn over the same turns
//   early_ms, late_ms, fresh_ms      the medians of turns 2-50, 251-300 and the fresh process's
// BM_LongRunFreshProcess is the fresh process's part, registered only in that process.
// VELMORA_BENCH_LONG_RUN_REQUESTS, requests separated by "|", replaces the rotation below (the fresh
// process gets the same).
// VELMORA_BENCH_LONG_RUN_LOG names a file that gets one line a turn: its number, time and window
// thread's time in milliseconds, resident bytes, the allocator's bytes in use, the chat file's bytes.
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchApplication.hpp"
#include "adapters/MemoryDefaults.hpp"
#include "app/AppDelegate.hpp"
#include "app/ServiceGraph.hpp"
#include "assembly/Application.hpp"
#include "base/Time.hpp"
#include "sim/demo/DemoSession.hpp"
#include "ui/ChatViewModel.hpp"
#include "ui/MainWindowModel.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

constexpr int kTurns = 300;
constexpr int kCopiedAfter = 250;
constexpr int kSteadyFrom = 50;

// Each undoes another within the rotation, so the song stands where it began every eight turns.
const char* const kRequests[] = {
    "mute the drums",       "unmute the drums",     "set the bass to -6 dB",   "turn the keys up 3 dB",
    "mute the backing vox", "set the bass to 0 dB", "turn the keys down 3 dB", "unmute the backing vox",
};

// The rotation: the eight above, or the requests the environment names.
const std::vector<std::string>& requests() {
    static const std::vector<std::string> rotation = [] {
        std::vector<std::string> out;
        if (const char* given = std::getenv("VELMORA_BENCH_LONG_RUN_REQUESTS")) {
            std::string rest = given;
            for (std::size_t bar; (bar = rest.find('|')) != std::string::npos; rest.erase(0, bar + 1))
                if (bar > 0) out.push_back(rest.substr(0, bar));
            if (!rest.empty()) out.push_back(rest);
        }
        if (out.empty()) out.assign(std::begin(kRequests), std::end(kRequests));
        return out;
    }();
    return rotation;
}

constexpr const char* kProfileEnv = "VELMORA_BENCH_LONG_RUN_PROFILE";
constexpr const char* kThreadEnv = "VELMORA_BENCH_LONG_RUN_THREAD";
constexpr const char* kResultEnv = "VELMORA_BENCH_LONG_RUN_RESULT";

std::int64_t threadCpuNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::int64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0;
    std::int64_t resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Turn {
    double ms = 0;
    double cpuMs = 0;  // the window thread's
    std::int64_t rss = 0;
    std::int64_t heap = 0;  // the allocator's bytes in use
    std::int64_t fileBytes = 0;
};

// The application on a support folder, signed in with the demo account, its window shown.
class Run {
  public:
    explicit Run(const fs::path& profile) : profile_(profile) {
        bench::ensureApplication();
        defaults_.set("Velmora.Onboarding.setupCompletedAt",
                      Timestamp::format(std::chrono::system_clock::now()));
        defaults_.set("whatsNewLastSeenVersion", "0.5.28");
        Application::Options options;
        options.supportFolder = profile;
        options.serverPort = 0;
        options.defaults = &defaults_;
        options.systemHotKey = false;
        options.followRealTime = false;
        app_ = std::make_unique<Application>(options);
        app_->launch({"velmora"});
        // The workstation's time keeps up with real time between turns; a wait inside a turn moves it
        // on at once.
        start_ = std::chrono::steady_clock::now();
        pacer_.setInterval(20);
        QObject::connect(&pacer_, &QTimer::timeout, [this] {
            auto& clock = app_->demo().world.clock;
            const auto due = std::chrono::steady_clock::now() - start_;
            const auto virtualNow = clock.now().time_since_epoch();
            if (due > virtualNow)
                clock.advance(std::chrono::duration_cast<Clock::Duration>(due - virtualNow));
            app_->demo().world.main.drain();
        });
        pacer_.start();
        if (auto* window = app_->delegate().mainWindow()) {
            window->resize(1100, 800);
            window->show();
        }
        chat_ = app_->graph().chatViewModel();
        ready_ = chat_ && runUntil([&] { return app_->delegate().mainWindowModel()->signedIn(); }, 60000);
    }
    ~Run() {
        pacer_.stop();
        app_->terminate();
        app_.reset();
    }
    bool ready() const { return ready_; }
    ChatViewModel& chat() { return *chat_; }

    bool runUntil(const std::function<bool()>& done, int ms) { return bench::runUntil(done, ms); }

    // Sends request `index` (counted from 1) and waits for its turn's end; nothing when it never ends.
    std::optional<Turn> turn(int index) {
        const auto sentBefore = chat_->sentMessageCount();
        const QString text =
            QString::fromStdString(requests()[static_cast<std::size_t>(index - 1) % requests().size()]);
        QElapsedTimer wall;
        wall.start();
        const auto cpu = threadCpuNanoseconds();
        chat_->sendMessage(text);
        if (!runUntil([&] { return chat_->sentMessageCount() > sentBefore && !chat_->isBusy(); }, 120000))
            return std::nullopt;
        Turn t;
        t.ms = static_cast<double>(wall.nsecsElapsed()) / 1e6;
        t.cpuMs = static_cast<double>(threadCpuNanoseconds() - cpu) / 1e6;
        // The chat is on screen, as a user who typed it sees it.
        if (chat_->navigationKind() != QStringLiteral("chat")) chat_->showChat(chat_->currentThreadIDText());
        t.rss = residentBytes();
        t.heap = static_cast<std::int64_t>(mallinfo2().uordblks);
        t.fileBytes = storedBytes();
        return t;
    }

    std::int64_t storedBytes() const {
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(profile_, ec))
            if (entry.path().filename() == "conversation.json")
                return static_cast<std::int64_t>(entry.file_size(ec));
        return 0;
    }

  private:
    fs::path profile_;
    MemoryDefaults defaults_;
    std::unique_ptr<Application> app_;
    QTimer pacer_;
    std::chrono::steady_clock::time_point start_;
    ChatViewModel* chat_ = nullptr;
    bool ready_ = false;
};

struct Costs {
    double medianMs = 0;
    double cpuMs = 0;
};

Costs costsOf(const std::vector<Turn>& turns, std::size_t from, std::size_t to) {
    std::vector<double> ms;
    std::vector<double> cpu;
    for (std::size_t i = from; i < to && i < turns.size(); ++i) {
        ms.push_back(turns[i].ms);
        cpu.push_back(turns[i].cpuMs);
    }
    return {median(ms), median(cpu)};
}

void BM_LongRunTurnCost(benchmark::State& state) {
    for (auto _ : state) {
        bench::ScratchFolder folder;
        const fs::path profile = folder.path / "profile";
        const fs::path copied = folder.path / "copied";
        fs::create_directories(profile);
        std::vector<Turn> turns;
        std::string threadID;
        {
            Run run(profile);
            if (!run.ready()) {
                state.SkipWithError("the application did not sign in");
                return;
            }
            for (int i = 1; i <= kTurns; ++i) {
                auto t = run.turn(i);
                if (!t) {
                    state.SkipWithError(("turn " + std::to_string(i) + " never ended").c_str());
                    return;
                }
                turns.push_back(*t);
                if (const char* log = std::getenv("VELMORA_BENCH_LONG_RUN_LOG"))
                    std::ofstream(log, std::ios::app) << i << ' ' << t->ms << ' ' << t->cpuMs << ' ' << t->rss
                                                      << ' ' << t->heap << ' ' << t->fileBytes << '\n';
                if (i == kCopiedAfter) {
                    threadID = run.chat().currentThreadIDText().toStdString();
                    fs::copy(profile, copied, fs::copy_options::recursive);
                }
            }
        }

        // The same turns in a fresh process loaded with the chat as it stood after turn 250.
        const fs::path result = folder.path / "fresh.txt";
        const std::string command = "env " + std::string(kProfileEnv) + "='" + copied.string() + "' " +
                                    kThreadEnv + "='" + threadID + "' " + kResultEnv + "='" +
                                    result.string() + "' /proc/" + std::to_string(::getpid()) +
                                    "/exe --benchmark_filter=BM_LongRunFreshProcess >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("the fresh process failed");
            return;
        }
        Costs fresh;
        std::ifstream in(result);
        if (!(in >> fresh.medianMs >> fresh.cpuMs)) {
            state.SkipWithError("the fresh process gave no result");
            return;
        }

        const auto early = costsOf(turns, 1, kSteadyFrom);
        const auto late = costsOf(turns, kCopiedAfter, kTurns);
        const auto& steady = turns[kSteadyFrom - 1];
        const auto& last = turns.back();
        const double steadyTurns = kTurns - kSteadyFrom;
        state.counters["median_ratio"] = late.medianMs / fresh.medianMs;
        state.counters["cpu_ratio"] = late.cpuMs / fresh.cpuMs;
        state.counters["early_ms"] = early.medianMs;
        state.counters["late_ms"] = late.medianMs;
        state.counters["fresh_ms"] = fresh.medianMs;
        state.counters["early_cpu_ms"] = early.cpuMs;
        state.counters["late_cpu_ms"] = late.cpuMs;
        state.counters["fresh_cpu_ms"] = fresh.cpuMs;
        state.counters["rss_kb_per_turn"] = static_cast<double>(last.rss - steady.rss) / 1024.0 / steadyTurns;
        state.counters["heap_kb_per_turn"] =
            static_cast<double>(last.heap - steady.heap) / 1024.0 / steadyTurns;
        state.counters["file_kb_per_turn"] =
            static_cast<double>(last.fileBytes - steady.fileBytes) / 1024.0 / steadyTurns;
    }
}
BENCHMARK(BM_LongRunTurnCost)->Iterations(1)->Unit(benchmark::kSecond);

void BM_LongRunFreshProcess(benchmark::State& state) {
    const char* profile = std::getenv(kProfileEnv);
    const char* thread = std::getenv(kThreadEnv);
    const char* result = std::getenv(kResultEnv);
    for (auto _ : state) {
        if (!profile || !thread || !result) {
            state.SkipWithError("started without its chat");
            return;
        }
        std::vector<Turn> turns;
        {
            Run run(profile);
            if (!run.ready()) {
                state.SkipWithError("the application did not sign in");
                return;
            }
            run.chat().showChat(QString::fromUtf8(thread));
            if (!run.runUntil([&] { return run.chat().currentThreadIDText() == QString::fromUtf8(thread); },
                              60000)) {
                state.SkipWithError("the chat did not open");
                return;
            }
            for (int i = kCopiedAfter + 1; i <= kTurns; ++i) {
                auto t = run.turn(i);
                if (!t) {
                    state.SkipWithError(("turn " + std::to_string(i) + " never ended").c_str());
                    return;
                }
                turns.push_back(*t);
            }
        }
        const auto costs = costsOf(turns, 0, turns.size());
        std::ofstream(result) << costs.medianMs << ' ' << costs.cpuMs << '\n';
    }
}
// Registered only in the process that BM_LongRunTurnCost starts for it.
[[maybe_unused]] const bool kFreshRegistered =
    std::getenv(kProfileEnv) &&
    benchmark::RegisterBenchmark("BM_LongRunFreshProcess", BM_LongRunFreshProcess)->Iterations(1);

}  // namespace
}  // namespace velmora
