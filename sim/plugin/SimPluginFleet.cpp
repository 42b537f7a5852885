/*
 * Runs one posting thread per simulated instance against a shared transport. When a post is due, a
 * thread reads the transport, sends, and adds the outcome to the common statistics. One mutex
 * guards the transport fields and the statistics, but the posting threads read the instance list
 * and the prepared bodies without it, so both must be complete before the threads start.
 */
#include "sim/plugin/SimPluginFleet.hpp"

#include <algorithm>

namespace velmora::sim {

SimPluginFleet::SimPluginFleet(Clock& clock, std::uint16_t port) : SimPluginFleet(clock, port, Timing{}) {}

SimPluginFleet::SimPluginFleet(Clock& clock, std::uint16_t port, Timing timing)
    : clock_(clock), port_(port), timing_(timing) {}

SimPluginFleet::~SimPluginFleet() {
    // The threads use this object's members, so they are joined before any member is destroyed.
    stop();
}

SimCompanionPlugin& SimPluginFleet::add(SimPluginConfig config, SimPluginSignal signal) {
    // Instances are held by pointer, so the returned reference stays valid as the vector grows.
    instances_.push_back(std::make_unique<SimCompanionPlugin>(std::move(config), std::move(signal)));
    return *instances_.back();
}

void SimPluginFleet::play(double fromSeconds) {
    std::lock_guard lock(mutex_);
    playing_ = true;
    startSeconds_ = fromSeconds;
    playStarted_ = clock_.now();
}

void SimPluginFleet::stopTransport() {
    std::lock_guard lock(mutex_);
    // Folds the elapsed time into the held position: play(10) stopped after 2.5 s holds 12.5. The
    // check keeps a second call from adding time again.
    if (playing_) startSeconds_ += Clock::toSeconds(clock_.now() - playStarted_);
    playing_ = false;
}

SimTransportState SimPluginFleet::transport() const {
    std::lock_guard lock(mutex_);
    SimTransportState t;
    t.playing = playing_;
    t.positionSeconds =
        playing_ ? startSeconds_ + Clock::toSeconds(clock_.now() - playStarted_) : startSeconds_;
    return t;
}

void SimPluginFleet::prepareBodies(std::size_t postsPerInstance) {
    const SimTransportState from = transport();
    const double spacing = 1.0 / timing_.postsPerSecond;
    // Each slot exists before the builders start, so a thread fills its own without the outer
    // vector moving.
    prepared_.assign(instances_.size(), {});
    // One builder thread per instance: each instance's signal is its own.
    std::vector<std::thread> builders;
    for (std::size_t i = 0; i < instances_.size(); ++i)
        builders.emplace_back([this, i, from, spacing, postsPerInstance] {
            auto& bodies = prepared_[i];
            bodies.reserve(postsPerInstance);
            SimTransportState t = from;
            for (std::size_t k = 0; k < postsPerInstance; ++k) {
                // At 10 posts per second a transport playing at 20 s gives 20.0, 20.1, 20.2 and so
                // on; a stopped one repeats 20.0.
                t.positionSeconds =
                    from.positionSeconds + (from.playing ? spacing * static_cast<double>(k) : 0);
                bodies.push_back(instances_[i]->nextBody(t));
            }
        });
    for (auto& b : builders) b.join();
}

void SimPluginFleet::start() {
    if (running_.exchange(true)) return;
    for (std::size_t i = 0; i < instances_.size(); ++i) threads_.emplace_back([this, i] { run(i); });
}

void SimPluginFleet::stop() {
    // A thread sees the flag at its next turn of the loop, after its current sleep or post.
    // Clearing the list afterwards lets start() begin a new set.
    running_ = false;
    for (auto& t : threads_) t.join();
    threads_.clear();
}

SimPluginFleet::Stats SimPluginFleet::stats() const {
    std::lock_guard lock(mutex_);
    return stats_;
}

void SimPluginFleet::run(std::size_t index) {
    SimCompanionPlugin& plugin = *instances_[index];
    // An instance without a slot, or with an empty one, falls back to building a body for each
    // post.
    const std::vector<std::string>* prepared =
        index < prepared_.size() && !prepared_[index].empty() ? &prepared_[index] : nullptr;
    std::size_t nextPrepared = 0;
    // Waits are cut into short slices so that stop() never waits for a whole heartbeat.
    const auto slice = Clock::seconds(0.05);
    auto next = clock_.now();
    while (running_) {
        auto now = clock_.now();
        if (now < next) {
            clock_.sleep(std::min<Clock::Duration>(next - now, slice));
            continue;
        }
        SimTransportState t = transport();
        // The interval is chosen from the transport as it stands now, so pressing play during a
        // heartbeat wait changes the rate only once that wait is over.
        next += Clock::seconds(t.playing ? 1.0 / timing_.postsPerSecond : timing_.heartbeatSeconds);
        // With a 0.1 s interval, a post due at 0.0 but reached at 0.35 would leave the next at
        // 0.1; it moves to 0.35, giving one immediate post instead of several.
        if (next < now) next = now;  // never try to catch up in a burst
        if (!plugin.isPosting()) continue;
        SimCompanionPlugin::PostResult result;
        if (prepared) {
            result = plugin.postBody(port_, (*prepared)[nextPrepared]);
            nextPrepared = (nextPrepared + 1) % prepared->size();
        } else {
            result = plugin.post(port_, t);
        }
        std::lock_guard lock(mutex_);
        ++stats_.posts;
        if (result.status != 200) ++stats_.failures;
        // Status 0 means no answer came, so it counts as a failure without adding a latency.
        if (result.status != 0)
            stats_.latenciesMs.push_back(std::chrono::duration<double, std::milli>(result.latency).count());
    }
}

}  // namespace velmora::sim
