/*
 * Wires a simulated desktop, sign-in service, backend and update feed into one running demo, and
 * keeps companion plug-in posts flowing to a local server. A repeating reaction on the virtual
 * clock measures a round of bodies and queues it; a separate thread takes rounds off the queue and
 * sends them. Plug-in state is guarded by one mutex and the queue by another; where both are held,
 * the plug-in mutex is taken first. Virtual time moves with real time as keepUpWithRealTime is
 * called.
 */
#include "sim/demo/DemoSession.hpp"

#include <sodium.h>

#include <chrono>
#include <utility>

#include "platform/KeyCodes.hpp"
#include "platform/Log.hpp"
#include "sim/demo/DemoSong.hpp"
#include "sim/standins/PluginPackage.hpp"

namespace velmora::sim {

namespace {

// Two hex digits per digest byte plus the terminating zero size the buffer: 32 bytes need 65
// characters.
std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

}  // namespace

DemoSession::DemoSession()
    : world(DemoSong::scenario(), std::chrono::system_clock::now()), demoPassword_(kDemoPassword) {
    // The zero point that keepUpWithRealTime measures elapsed real time from.
    realStart_ = realTime_.now();
    signIn.addUser(kDemoEmail, demoPassword_);
    signIn.confirmSignUpsAfter(kSignUpConfirmsAfter);
    backend.setTokenValidator([this](const std::string& token) { return signIn.isValidAccessToken(token); });
    // The demo never reads what it was sent nor the input the desktop took, and its tests read a few
    // of each: a long run keeps the newest only.
    backend.keepNewestRequests(kRequestsKeptPerPath);
    world.desktop.keepNewestEvents(kEventsKept);
    world.logic.keepNewestReceivedEvents(kEventsKept);
    scriptDemoAgent();
    publishVersions();
}

// The order matters: held sleepers are let go first, then the sending thread is joined while the
// members it uses still exist. The world's clock stops following realTime_ last, because realTime_
// is declared after world and so is destroyed before it.
DemoSession::~DemoSession() {
    releaseSleeps();
    stopPlugins();
    world.clock.stopFollowingRealTime();
}

void DemoSession::followRealTime() {
    world.clock.followRealTime(realTime_);
}

void DemoSession::scriptDemoAgent() {
    // The agent answers every round from the request it gets; the audio analysis describes what
    // each clip's measurements say.
    ScriptedReply rounds;
    rounds.fromRequest = [this](const RecordedRequest& request) { return agent.reply(request); };
    backend.setDefaultReply(StandInBackend::kChatPath, rounds);
    ScriptedReply audio;
    audio.fromRequest = [](const RecordedRequest& request) { return DemoAgent::audioReply(request); };
    backend.setDefaultReply(StandInBackend::kAudioPath, audio);
}

void DemoSession::publishVersions() {
    updates.publish(kPublishedAppVersion);
    // Built once and kept, so that the published hash is taken over the same bytes the feed
    // serves.
    const std::string pluginPackage = PluginPackage::build(PluginPackage::component(kPublishedPluginVersion));
    auto url = updates.serveSigned(
        "/downloads/Velmora-Plugin-" + std::string(kPublishedPluginVersion) + ".pkg", pluginPackage);
    backend.setDefaultReply(StandInBackend::kVersionsPath,
                            ScriptedReply::json({{"didadirad_latest", kPublishedAppVersion},
                                                 {"didadirad_minimum_supported", "0.1.0"},
                                                 {"plugin_latest", kPublishedPluginVersion},
                                                 {"plugin_minimum_supported", "1.0.0"},
                                                 {"plugin_pkg_url", url},
                                                 {"plugin_pkg_sha256", sha256Hex(pluginPackage)},
                                                 {"logic_latest_version", DemoSong::kLogicVersion},
                                                 {"logic_latest_major", 12}}));
}

void DemoSession::quitLogic() {
    // As the user would: Command-Q with Logic in front; the process ends a moment later.
    if (!world.logic.isRunning()) return;
    world.desktop.setFrontmost(world.logic.pid());
    world.desktop.userKey(keycode::Q, EventFlags::Command);
}

void DemoSession::relaunchLogic() {
    if (world.logic.isRunning()) {
        world.logic.quit();
    }
    world.logic.launch();
}

// The function is later called with pluginsMutex_ held, so it must not call back into
// startPlugins, stopPlugins or this setter.
void DemoSession::setInstalledPluginVersion(std::function<std::optional<std::string>()> installedVersion) {
    std::lock_guard lock(pluginsMutex_);
    installedPluginVersion_ = std::move(installedVersion);
}

void DemoSession::startPlugins(std::uint16_t port) {
    // Ends an earlier run first: assigning to a std::thread that is still joinable would terminate
    // the process.
    stopPlugins();
    {
        std::lock_guard lock(roundsMutex_);
        // Cleared before the thread starts, or sendRounds would see the last stop and return at
        // once.
        stopSending_ = false;
    }
    sender_ = std::thread([this] { sendRounds(); });
    std::lock_guard lock(pluginsMutex_);
    pluginPort_ = port;
    // Forgetting the process makes the first round ask for the installed version again, since the
    // instances below are new.
    loadedBy_.reset();
    for (auto& instance : DemoSong::companionInstances())
        plugins_.push_back(std::make_shared<SimCompanionPlugin>(instance.config, instance.signal));
    posting_ = std::make_shared<bool>(true);
    schedulePosts(posting_);
}

// Calling it twice, or before any start, does nothing more. Once the first block ends no further
// round can be queued, so clearing the queue in the second leaves it empty. The join happens with
// no lock held, because the sender needs roundsMutex_ to wake and return. It must not be called
// from the step run before each round, which would make that thread join itself.
void DemoSession::stopPlugins() {
    {
        std::lock_guard lock(pluginsMutex_);
        // Cancelling alone is not enough: a reaction already begun may be waiting for this mutex,
        // and it then finds its run ended.
        if (posting_) *posting_ = false;
        posting_.reset();
        if (postReaction_) world.clock.cancel(std::exchange(postReaction_, 0));
        plugins_.clear();
    }
    {
        std::lock_guard lock(roundsMutex_);
        stopSending_ = true;
        rounds_.clear();
    }
    roundsChanged_.notify_all();
    if (sender_.joinable()) sender_.join();
}

void DemoSession::setPostLag(Clock::Duration lag) {
    std::lock_guard lock(roundsMutex_);
    postLag_ = lag;
}

void DemoSession::setBeforeEachRound(std::function<void()> step) {
    std::lock_guard lock(roundsMutex_);
    beforeEachRound_ = std::move(step);
}

std::uint64_t DemoSession::postRoundsSent() const {
    std::lock_guard lock(roundsMutex_);
    return roundsSent_;
}

// Called with pluginsMutex_ held, as it writes postReaction_. Each reaction schedules the next, so
// the chain lasts until its run's flag is false or gone. Every start makes a new flag, so a
// leftover reaction from an earlier run cannot continue in the new one.
void DemoSession::schedulePosts(const std::shared_ptr<bool>& run) {
    // The instances measure on the simulated clock, as the code that listens sleeps on it: time
    // that passes for the application passes for the plug-ins too. Sending is theirs.
    std::weak_ptr<bool> weak = run;
    postReaction_ = world.clock.scheduleAfter(kPostInterval, [this, weak] {
        std::lock_guard lock(pluginsMutex_);
        auto run = weak.lock();
        if (!run || !*run) return;
        measureRound();
        schedulePosts(run);
    });
}

void DemoSession::measureRound() {
    // Plug-ins live inside Logic: no Logic, no posts.
    if (!world.logic.isRunning()) return;
    // A Logic process that started since the last post has loaded whatever plug-in is on disk now.
    if (loadedBy_ != world.logic.pid()) {
        loadedBy_ = world.logic.pid();
        if (auto installed = installedPluginVersion_ ? installedPluginVersion_() : std::nullopt)
            for (auto& plugin : plugins_) plugin->setPluginVersion(*installed);
    }
    const auto& timeline = world.logic.timeline();
    SimTransportState transport;
    transport.playing = timeline.playing;
    transport.positionSeconds = timeline.secondsAt(world.clock.now());
    transport.bpm = timeline.tempo;
    transport.timeSigNumerator = timeline.beatsPerBar;
    transport.timeSigDenominator = timeline.beatUnit;
    Round round{pluginPort_, {}};
    for (auto& plugin : plugins_)
        if (plugin->isPosting()) round.posts.emplace_back(plugin, plugin->nextBody(transport));
    {
        std::lock_guard lock(roundsMutex_);
        rounds_.push_back(std::move(round));
    }
    roundsChanged_.notify_all();
}

// The lock is held while the queue and settings are read and released while posting, so measuring
// never waits for the network. The lag applies to each round in turn: with 300 ms, ten rounds
// measured over 2.5 s take at least 3 s to send, and the queue grows.
void DemoSession::sendRounds() {
    std::unique_lock lock(roundsMutex_);
    while (true) {
        roundsChanged_.wait(lock, [&] { return stopSending_ || !rounds_.empty(); });
        if (stopSending_) return;
        if (postLag_ > Clock::Duration::zero()) {
            // A late round: it waits, unless the instances stop meanwhile.
            if (roundsChanged_.wait_for(lock, postLag_, [&] { return stopSending_; })) return;
        }
        // The front round is still there after the lag, because the queue is cleared only together
        // with setting stopSending_.
        Round round = std::move(rounds_.front());
        rounds_.pop_front();
        // Copied under the lock, so the step can be replaced while this one runs.
        const auto beforeRound = beforeEachRound_;
        lock.unlock();
        if (beforeRound) beforeRound();
        // A post that fails (memory running out, say) is lost as a real plug-in's would be; the
        // instances go on posting.
        for (auto& post : round.posts)
            runContained("demo", "a companion post failed",
                         [&] { post.first->postBody(round.port, post.second); });
        lock.lock();
        // Counted once every post has been tried, so failed posts and rounds without posts count
        // too.
        ++roundsSent_;
    }
}

// A hold can lengthen a sleep but not shorten it: a 2 s sleep released after 5 s ends at 5 s, and
// one released after 1 s still ends at 2 s.
void DemoSession::RealTime::sleep(Duration d) {
    steady_.sleep(d);
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] { return !held_; });
}

void DemoSession::RealTime::hold(bool held) {
    {
        // Changed under the mutex, so a sleeper between its check and its wait cannot miss the
        // release.
        std::lock_guard lock(mutex_);
        held_ = held;
    }
    released_.notify_all();
}

void DemoSession::holdSleeps() {
    realTime_.hold(true);
}

void DemoSession::releaseSleeps() {
    realTime_.hold(false);
}

void DemoSession::keepUpWithRealTime() {
    auto due = realTime_.now() - realStart_;
    auto virtualNow = world.clock.now().time_since_epoch();
    // With 10 s elapsed and virtual time at 9.75 s, the clock advances 0.25 s. If virtual time is
    // already ahead, it stays put until real time catches up, and the main queue is still drained.
    if (due > virtualNow) world.clock.advance(std::chrono::duration_cast<Clock::Duration>(due - virtualNow));
    world.main.drain();
}

}  // namespace velmora::sim
