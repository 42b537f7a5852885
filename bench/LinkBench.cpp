// Load on the plug-in link: 32 simulated companion plug-in instances post 100-ms chunks of 48 kHz
// audio over loopback HTTP at a fixed rate (10 posts a second each, as the plug-in does; and a
// heavier rate) for a fixed time. The same load runs against a cpp-httplib server that calls the
// same router, as a peer in the same run. Counters: answered requests per second, p50 and p99
// latency in ms, failed posts, and process CPU seconds per wall second (clients included).
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <time.h>

#include <algorithm>
#include <thread>

#include "adapters/AsioLoopbackListener.hpp"
#include "adapters/SteadyClock.hpp"
#include "app/DidadiradController.hpp"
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

void runLoad(benchmark::State& state, std::uint16_t port, SteadyClock& clock) {
    const double rate = static_cast<double>(state.range(0));
    for (auto _ : state) {
        sim::SimPluginFleet fleet(clock, port, {rate, 1.0});
        for (int i = 0; i < kInstances; ++i)
            fleet.add({"inst-" + std::to_string(i), "Track " + std::to_string(i + 1), "1.0.0", 0.1, {}},
                      sim::SimPluginSignal::noise(-18.0 - i % 12, 48000, static_cast<std::uint32_t>(i + 1)));
        fleet.play(0);
        double cpuBefore = processCpuSeconds();
        auto wallBefore = clock.now();
        fleet.start();
        clock.sleepSeconds(kSeconds);
        fleet.stop();
        double wall = Clock::toSeconds(clock.now() - wallBefore);
        double cpu = processCpuSeconds() - cpuBefore;
        auto stats = fleet.stats();
        state.counters["req_per_s"] = static_cast<double>(stats.latenciesMs.size()) / wall;
        state.counters["p50_ms"] = percentile(stats.latenciesMs, 0.50);
        state.counters["p99_ms"] = percentile(stats.latenciesMs, 0.99);
        state.counters["failed"] = static_cast<double>(stats.failures);
        state.counters["cpu_per_wall_s"] = cpu / wall;
    }
}

void BM_LinkOurServer(benchmark::State& state) {
    SteadyClock clock;
    AsioLoopbackListener listener;
    DidadiradController controller(clock, DidadiradController::Options{0, {}, &listener});
    if (!controller.start()) {
        state.SkipWithError("server did not start");
        return;
    }
    runLoad(state, controller.server().boundPort(), clock);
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

}  // namespace

BENCHMARK(BM_LinkOurServer)->Arg(10)->Arg(100)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinkHttplibPeer)->Arg(10)->Arg(100)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
