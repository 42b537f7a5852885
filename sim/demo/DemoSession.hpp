#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "adapters/SteadyClock.hpp"
#include "sim/SimWorld.hpp"
#include "sim/demo/DemoAgent.hpp"
#include "sim/desktop/SimGlobalKeyMonitor.hpp"
#include "sim/permissions/SimulatedScreenCapturePermission.hpp"
#include "sim/plugin/SimCompanionPlugin.hpp"
#include "sim/standins/StandInBackend.hpp"
#include "sim/standins/StandInSignIn.hpp"
#include "sim/standins/StandInUpdateFeed.hpp"

namespace velmora::sim {

// What the application runs on when nothing real is there: the simulated desktop with Logic Pro
// open on the demo song, its companion plug-in instances posting while the song plays, the
// stand-in backend with the demo agent (which follows plain English requests with real tool calls), the
// stand-in sign-in service with a demo account (a new sign-up confirms itself), and the stand-in update feed.
// The virtual clock follows real time while `keepUpWithRealTime` is called (the application calls it from a
// timer on its main thread).
class DemoSession {
  public:
    // The demo account, which the README gives so that the user can sign back in after signing out.
    static constexpr const char* kDemoEmail = "demo@velmora.app";
    static constexpr const char* kDemoPassword = "velmora-demo";
    // A new address signed up in the demo confirms itself this long after its sign-up, as if the
    // user had clicked the mailed link: no mail leaves the machine.
    static constexpr Clock::Duration kSignUpConfirmsAfter = std::chrono::seconds(3);
    static constexpr const char* kPublishedAppVersion = "0.2.0";
    static constexpr const char* kPublishedPluginVersion = "1.5.0";

    DemoSession();
    ~DemoSession();
    DemoSession(const DemoSession&) = delete;
    DemoSession& operator=(const DemoSession&) = delete;

    // The demo account's password.
    const std::string& demoPassword() const { return demoPassword_; }

    // Starts the companion instances posting to the local server on `port`, four times a second of
    // simulated time while Logic runs (with audio while its transport plays).
    // Each round's bodies are measured on the simulated clock and sent from the instances' own
    // thread, as the real plug-ins post from their processes: a post may arrive after the clock has
    // moved on, or while the application reads what came before.
    void startPlugins(std::uint16_t port);
    void stopPlugins();
    // Holds each round of posts back this much real time before it is sent (none by default).
    void setPostLag(Clock::Duration lag);
    // Runs on the instances' thread before each round is sent (a test arms that thread with it).
    void setBeforeEachRound(std::function<void()> step);
    // Rounds of posts sent so far.
    std::uint64_t postRoundsSent() const;
    // The simulated Logic's own controls, for the demo window: quit it as the user would (Command-Q
    // to Logic; it ends a moment later), and open it again (a new process with a new id; a running
    // Logic is quit first).
    void quitLogic();
    void relaunchLogic();
    bool logicRunning() const { return world.logic.isRunning(); }
    // The companion plug-in's version installed on disk, if any: each Logic process loads it when it
    // starts, so that the instances report an installed update once Logic has been restarted. Without
    // it (or while nothing is installed) they keep the demo song's version.
    void setInstalledPluginVersion(std::function<std::optional<std::string>()> installedVersion);

    // From now on the simulated world runs in real time, paced by the calling thread (the
    // application's main thread), which calls `keepUpWithRealTime` often: sleeps on other threads
    // last as long as they say, as on a real desktop.
    void followRealTime();
    // Moves virtual time up to real time (never back) and runs the simulated main queue.
    void keepUpWithRealTime();
    // While followed: from `holdSleeps` until `releaseSleeps`, a sleep of any thread but the pacer's
    // that ends meanwhile waits for the release (the pacer moves time on regardless). A test keeps the
    // application at a step with it while it acts as the user, however slowly the machine runs.
    void holdSleeps();
    void releaseSleeps();

    SimWorld world;
    SimulatedScreenCapturePermission screenCapture{true};
    SimGlobalKeyMonitor keyMonitor{world.desktop};
    StandInSignIn signIn{world.clock};
    // Before the backend: its server answers through the agent until it stops.
    DemoAgent agent;
    StandInBackend backend;
    StandInUpdateFeed updates;

  private:
    void scriptDemoAgent();
    void publishVersions();

    std::string demoPassword_;
    // One round: every instance with the body it measured, and where it goes.
    struct Round {
        std::uint16_t port = 0;
        std::vector<std::pair<std::shared_ptr<SimCompanionPlugin>, std::string>> posts;
    };
    void schedulePosts(const std::shared_ptr<bool>& run);
    void measureRound();  // under pluginsMutex_
    void sendRounds();    // the instances' thread

    static constexpr Clock::Duration kPostInterval = std::chrono::milliseconds(250);
    static constexpr std::size_t kRequestsKeptPerPath = 200;
    static constexpr std::size_t kEventsKept = 10000;
    // Real time, whose sleeps a hold keeps from ending.
    class RealTime final : public Clock {
      public:
        TimePoint now() const override { return steady_.now(); }
        WallTime wallNow() const override { return steady_.wallNow(); }
        void sleep(Duration d) override;
        void hold(bool held);

      private:
        SteadyClock steady_;
        std::mutex mutex_;
        std::condition_variable released_;
        bool held_ = false;
    };
    RealTime realTime_;
    Clock::TimePoint realStart_;
    std::mutex pluginsMutex_;
    std::vector<std::shared_ptr<SimCompanionPlugin>> plugins_;
    // The rounds waiting for the instances' thread, and that thread.
    mutable std::mutex roundsMutex_;
    std::condition_variable roundsChanged_;
    std::deque<Round> rounds_;
    bool stopSending_ = false;
    Clock::Duration postLag_{};
    std::function<void()> beforeEachRound_;
    std::uint64_t roundsSent_ = 0;
    std::thread sender_;
    std::uint16_t pluginPort_ = 0;
    std::shared_ptr<bool> posting_;  // the current run of posts; false once stopped
    std::function<std::optional<std::string>()> installedPluginVersion_;
    std::optional<Pid> loadedBy_;  // the Logic process whose start the instances' version follows
    VirtualClock::ReactionId postReaction_ = 0;
};

}  // namespace velmora::sim
