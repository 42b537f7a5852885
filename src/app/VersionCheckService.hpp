#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AbandonableHttpClient.hpp"
#include "app/WorkerLane.hpp"
#include "platform/Clock.hpp"
#include "platform/HttpClient.hpp"
#include "platform/MainExecutor.hpp"
#include "platform/Subscription.hpp"
#include "ui/TrackAnalysisState.hpp"

namespace velmora {

// Compares what is running with what the backend's versions document offers. After a fetch it
// combines the document with our own version, the oldest version among live plug-in instances and
// the plug-in's install state into one immutable snapshot. A 60 s timer refreshes just the plug-in
// fields between fetches without fetching. Main-thread object; the fetch runs on its own lane.
class VersionCheckService {
  public:
    struct Snapshot {
        std::string didadiradLatest;
        std::string didadiradMinimumSupported;
        std::string pluginLatest;
        std::string pluginMinimumSupported;
        std::string didadiradRunning;
        std::optional<std::string> pluginRunning;
        bool pluginInstalledOnDisk = false;
        std::optional<std::string> pluginPkgURL;
        // The package's SHA-256 (hex) as the document gives it; the updater opens nothing without it.
        std::optional<std::string> pluginPkgSha256;
        std::optional<std::string> logicLatestVersion;
        std::optional<std::int64_t> logicLatestMajor;
        Clock::WallTime fetchedAt{};

        bool operator==(const Snapshot&) const = default;
    };

    // The versions document as the backend sends it.
    struct VersionsResponse {
        std::string didadiradLatest;
        std::string didadiradMinimumSupported;
        std::string pluginLatest;
        std::string pluginMinimumSupported;
        std::optional<std::string> pluginPkgURL;
        std::optional<std::string> pluginPkgSha256;
        std::optional<std::string> logicLatestVersion;
        std::optional<std::int64_t> logicLatestMajor;
    };
    // Strict: a required key absent, null or of another type, or an optional key of another type,
    // rejects the whole document.
    static std::optional<VersionsResponse> decodeVersions(const std::string& body);

    using TrackAnalysisProvider = std::function<std::vector<TrackAnalysisState>()>;
    using Observer = std::function<void(const std::optional<Snapshot>&)>;

    struct Services {
        HttpClient& http;
        MainExecutor& main;
        Clock& clock;
        std::string endpoint;                         // the versions document's address
        std::function<bool()> pluginInstalledOnDisk;  // whether the plug-in component is found
    };

    static constexpr double kTickSeconds = 60;

    VersionCheckService(std::string didadiradRunning, TrackAnalysisProvider trackAnalysisProvider,
                        Services services);
    // Stops the tick and gives up a fetch under way (quitting never waits for the backend); its
    // result is dropped.
    ~VersionCheckService();
    VersionCheckService(const VersionCheckService&) = delete;
    VersionCheckService& operator=(const VersionCheckService&) = delete;

    // One fetch, and the tick (re)started: never two timers.
    void start();
    // Ends the tick; the last snapshot stays readable.
    void stop();
    bool ticking() const { return static_cast<bool>(timer_); }
    // Fetches in the background; a successful fetch publishes on the main thread. A failed one
    // publishes nothing and reports nothing. `done` (optional) runs on the main thread afterwards.
    void refresh(std::function<void()> done = {});
    void recomputePluginRunningOnly();
    std::optional<std::string> currentPluginRunning() const;

    const std::optional<Snapshot>& snapshot() const { return snapshot_; }
    // The current value at once, then every new one, on the main thread.
    Subscription subscribe(Observer observer);

    bool dismissedDidadiradBanner = false;
    bool dismissedPluginBanner = false;
    bool dismissedMissingPluginBanner = false;

  private:
    void publish(std::optional<Snapshot> snapshot);

    std::string didadiradRunning_;
    TrackAnalysisProvider trackAnalysisProvider_;
    Services services_;
    std::optional<Snapshot> snapshot_;
    std::shared_ptr<ScheduledTask> timer_;
    std::map<std::uint64_t, Observer> observers_;
    std::uint64_t nextObserver_ = 1;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // The fetches go through it; given up when the service goes.
    AbandonableHttpClient http_{services_.http};
    WorkerLane fetchLane_{1};  // last: stopped first
};

}  // namespace velmora
