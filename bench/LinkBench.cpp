// Load on the plug-in link: 32 simulated companion plug-in instances post 100-ms chunks of 48 kHz
// audio over loopback HTTP at a fixed rate (10 posts a second each, as the plug-in does; a heavier
// rate; and a rate no server keeps up with, which saturates it) for a fixed time. Our server runs
// with the ingest queue feeding stores like the application's (an audio ring per instance, the bar
// map, the transport state). The same load runs against peers in the same run: a cpp-httplib server
// that calls the same router, and nginx answering the same POST with a fixed small JSON body
// (started by scripts/bench.sh, which passes its port in VELMORA_NGINX_PORT; skipped without it).
// The plug-ins' post bodies are built before each timed run. Counters: answered requests per second, p50 and
// p99 latency in ms, failed posts, process CPU seconds per wall second (clients included) and, on ours at the
// saturating rate, our requests per second as a share of nginx's (x_nginx).
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "adapters/AsioLoopbackListener.hpp"
#include "adapters/SteadyClock.hpp"
#include "app/DidadiradController.hpp"
#include "app/DidadiradRequestDecoding.hpp"
#include "sim/plugin/SimPluginFleet.hpp"

namespace {

using namespace velmora;

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    auto index = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
    return v[index];
}

constexpr int kInstances = 32;
constexpr double kSeconds = 3.0;
constexpr int kSaturatingRate = 1000;

// What the ingest jobs feed in the application: a 45-second audio ring per instance, the bars each
// track was heard in, and each instance's last transport report.
class BenchIngestTargets final : public AnalysisIngestTargets {
  public:
    void ingestBars(const std::string& reportedName, const std::string&,
                    const std::vector<BarAnalysisEntry>& bars) override {
        std::lock_guard lock(mutex_);
        auto& heard = bars_[reportedName];
        for (const auto& b : bars) heard[b.bar] = b;
    }
    void appendChunk(const std::string& instanceID, const std::string&, int sampleRate,
                     const std::vector<std::int16_t>& samples, double, std::optional<double>) override {
        std::lock_guard lock(mutex_);
        auto& ring = rings_[instanceID];
        const auto capacity = static_cast<std::size_t>(std::max(1, sampleRate) * 45);
        if (ring.samples.size() != capacity) ring = Ring{std::vector<std::int16_t>(capacity), 0};
        for (auto s : samples) {
            ring.samples[ring.next] = s;
            ring.next = (ring.next + 1) % capacity;
        }
    }
    void ingestTransport(const std::string& instanceID, bool, std::optional<bool> isPlaying,
                         std::optional<int> bar, std::optional<double>, bool) override {
        std::lock_guard lock(mutex_);
        transport_[instanceID] = {isPlaying.value_or(false), bar.value_or(0)};
    }

  private:
    struct Ring {
        std::vector<std::int16_t> samples;
        std::size_t next = 0;
    };
    std::mutex mutex_;
    std::map<std::string, Ring> rings_;
    std::map<std::string, std::map<int, BarAnalysisEntry>> bars_;
    std::map<std::string, std::pair<bool, int>> transport_;
};

struct LoadResult {
    double reqPerS = 0;
};

LoadResult runLoad(benchmark::State& state, std::uint16_t port, SteadyClock& clock) {
    const double rate = static_cast<double>(state.range(0));
    LoadResult result;
    for (auto _ : state) {
        sim::SimPluginFleet fleet(clock, port, {rate, 1.0});
        for (int i = 0; i < kInstances; ++i)
            fleet.add({"inst-" + std::to_string(i), "Track " + std::to_string(i + 1), "1.0.0", 0.1, {}},
                      sim::SimPluginSignal::noise(-18.0 - i % 12, 48000, static_cast<std::uint32_t>(i + 1)));
        fleet.play(0);
        // The plug-ins' bodies (measuring and encoding their audio) are built before the clock runs,
        // so that the load generator does not take the measured server's processor time.
        fleet.prepareBodies(static_cast<std::size_t>(std::clamp(rate * kSeconds, 1.0, 30.0)));
        double cpuBefore = processCpuSeconds();
        auto wallBefore = clock.now();
        fleet.start();
        clock.sleepSeconds(kSeconds);
        fleet.stop();
        double wall = Clock::toSeconds(clock.now() - wallBefore);
        double cpu = processCpuSeconds() - cpuBefore;
        auto stats = fleet.stats();
        result.reqPerS = static_cast<double>(stats.latenciesMs.size()) / wall;
        state.counters["req_per_s"] = result.reqPerS;
        state.counters["p50_ms"] = percentile(stats.latenciesMs, 0.50);
        state.counters["p99_ms"] = percentile(stats.latenciesMs, 0.99);
        state.counters["failed"] = static_cast<double>(stats.failures);
        state.counters["cpu_per_wall_s"] = cpu / wall;
    }
    return result;
}

std::optional<std::uint16_t> nginxPort() {
    const char* text = std::getenv("VELMORA_NGINX_PORT");
    if (!text) return std::nullopt;
    int port = std::atoi(text);
    if (port <= 0 || port > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

// nginx's requests per second by rate, as measured earlier in this run.
std::map<std::int64_t, double>& nginxRates() {
    static std::map<std::int64_t, double> rates;
    return rates;
}

// Registered first, so that ours can be given as a share of it.
void BM_LinkNginxPeer(benchmark::State& state) {
    auto port = nginxPort();
    if (!port) {
        state.SkipWithError("nginx is not running (scripts/bench.sh starts it)");
        return;
    }
    SteadyClock clock;
    nginxRates()[state.range(0)] = runLoad(state, *port, clock).reqPerS;
}

void BM_LinkOurServer(benchmark::State& state) {
    SteadyClock clock;
    AsioLoopbackListener listener;
    BenchIngestTargets targets;
    DidadiradController controller(clock, DidadiradController::Options{0, {}, &listener});
    controller.setIngestTargets(&targets);
    if (!controller.start()) {
        state.SkipWithError("server did not start");
        return;
    }
    auto ours = runLoad(state, controller.server().boundPort(), clock);
    auto nginx = nginxRates().find(state.range(0));
    if (state.range(0) == kSaturatingRate && nginx != nginxRates().end() && nginx->second > 0)
        state.counters["x_nginx"] = ours.reqPerS / nginx->second;
}

void BM_LinkHttplibPeer(benchmark::State& state) {
    SteadyClock clock;
    AsioLoopbackListener listener;
    DidadiradController controller(clock, DidadiradController::Options{0, {}, &listener});
    httplib::Server peer;
    peer.Post("/analysis", [&](const httplib::Request& req, httplib::Response& res) {
        auto r = controller.handle(HTTPRequest{"POST", "/analysis", req.get_header_value("Host"), req.body});
        res.status = r.statusCode;
        res.set_content(r.body, r.contentType.c_str());
    });
    int port = peer.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { peer.listen_after_bind(); });
    while (!peer.is_running()) clock.sleepSeconds(0.001);
    runLoad(state, static_cast<std::uint16_t>(port), clock);
    peer.stop();
    serving.join();
}

// Reading one post as the plug-in sends it (a 100-ms chunk of audio with its measurements).
void BM_AnalysisPostDecode(benchmark::State& state) {
    sim::SimCompanionPlugin plugin({"inst-0", "Track 1", "1.0.0", 0.1, {}},
                                   sim::SimPluginSignal::noise(-18.0, 48000, 1));
    sim::SimTransportState playing;
    playing.playing = true;
    const std::string body = plugin.nextBody(playing);
    for (auto _ : state) {
        auto update = DidadiradRequestDecoding::decodeAnalysisUpdate(body);
        benchmark::DoNotOptimize(update);
    }
    state.counters["body_bytes"] = static_cast<double>(body.size());
}

}  // namespace

BENCHMARK(BM_AnalysisPostDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LinkNginxPeer)
    ->Arg(10)
    ->Arg(100)
    ->Arg(kSaturatingRate)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinkOurServer)
    ->Arg(10)
    ->Arg(100)
    ->Arg(kSaturatingRate)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinkHttplibPeer)->Arg(10)->Arg(100)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
