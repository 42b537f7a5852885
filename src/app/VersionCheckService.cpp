/*
 * Fetches the backend's versions document on a worker lane, decodes it strictly and, on the main
 * thread, merges it with local facts into a snapshot that observers receive. A refresh covers the
 * whole path: the lane sends and decodes, then a posted closure builds the snapshot and publishes
 * it. Between fetches a timer recomputes the plug-in fields from the last snapshot. Closures that
 * run on the main thread hold a weak pointer to `alive_` and do nothing once the service is gone.
 */
#include "app/VersionCheckService.hpp"

#include <nlohmann/json.hpp>

#include "base/ScopeExit.hpp"
#include "base/SemanticVersion.hpp"
#include "platform/Log.hpp"

namespace velmora {

namespace {

using Json = nlohmann::json;

bool requiredText(const Json& j, const char* key, std::string& out) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// Absent or null: none; another type: the document is rejected.
bool optionalText(const Json& j, const char* key, std::optional<std::string>& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

bool isWebAddress(const std::string& text) {
    auto scheme = text.find("://");
    if (scheme == std::string::npos || scheme == 0) return false;
    auto host = text.substr(scheme + 3);
    return !host.empty() && host.front() != '/' && text.find_first_of(" \t\r\n") == std::string::npos;
}

}  // namespace

std::optional<VersionCheckService::VersionsResponse> VersionCheckService::decodeVersions(
    const std::string& body) {
    // With exceptions turned off, malformed text parses to a discarded value, which is not an
    // object, so the next line rejects it along with arrays and bare values.
    auto j = Json::parse(body, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    VersionsResponse r;
    if (!requiredText(j, "didadirad_latest", r.didadiradLatest) ||
        !requiredText(j, "didadirad_minimum_supported", r.didadiradMinimumSupported) ||
        !requiredText(j, "plugin_latest", r.pluginLatest) ||
        !requiredText(j, "plugin_minimum_supported", r.pluginMinimumSupported) ||
        !optionalText(j, "plugin_pkg_url", r.pluginPkgURL) ||
        !optionalText(j, "logic_latest_version", r.logicLatestVersion)) {
        return std::nullopt;
    }
    // The package's digest is a key of our own beside the document's: of any other type it is no
    // digest, and the rest of the document stands (the package's signature still decides).
    if (auto it = j.find("plugin_pkg_sha256"); it != j.end() && it->is_string())
        r.pluginPkgSha256 = it->get<std::string>();
    if (auto it = j.find("logic_latest_major"); it != j.end() && !it->is_null()) {
        // A fraction such as 11.0 is a float to the parser and rejects the document, as a string
        // does.
        if (!it->is_number_integer()) return std::nullopt;
        // Non-negative integers are held unsigned, so 9223372036854775808 would pass the integer
        // test and turn negative in the signed read below.
        if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            return std::nullopt;
        }
        r.logicLatestMajor = it->get<std::int64_t>();
    }
    return r;
}

VersionCheckService::VersionCheckService(std::string didadiradRunning,
                                         TrackAnalysisProvider trackAnalysisProvider, Services services)
    : didadiradRunning_(std::move(didadiradRunning)),
      trackAnalysisProvider_(std::move(trackAnalysisProvider)),
      services_(std::move(services)) {}

VersionCheckService::~VersionCheckService() {
    // The order matters: the tick ends, then the client gives up a request under way so that
    // joining the lane does not wait for the backend. Once the lane has ended, no further result
    // can be posted, and resetting `alive_` turns those already posted into no-ops.
    stop();
    http_.abandon();
    fetchLane_.stop();
    alive_.reset();
}

void VersionCheckService::start() {
    refresh();
    // Cancelled before it is replaced, so a second start leaves one tick running.
    if (timer_) timer_->cancel();
    std::weak_ptr<bool> alive = alive_;
    timer_ = services_.main.schedule(Clock::seconds(kTickSeconds), true, [this, alive] {
        if (alive.lock()) recomputePluginRunningOnly();
    });
}

void VersionCheckService::stop() {
    if (timer_) timer_->cancel();
    timer_.reset();
}

void VersionCheckService::refresh(std::function<void()> done) {
    std::weak_ptr<bool> alive = alive_;
    fetchLane_.post([this, alive, done = std::move(done)] {
        // A fetch or a decoding that throws answers like a failed fetch: no document.
        std::optional<VersionsResponse> document;
        runOrFail(
            "VersionCheck", "The version check failed",
            [&] {
                HttpRequest request;
                request.method = "GET";
                request.url = services_.endpoint;
                auto result = http_.send(request);
                // Any status outside 200 to 299 leaves `document` empty, just as a transport
                // failure does.
                if (result.ok() && result.response().status >= 200 && result.response().status <= 299) {
                    document = decodeVersions(result.response().body);
                }
            },
            [&](std::exception_ptr) { document.reset(); });
        // The snapshot, the observers and the plug-in provider belong to the main thread, so the
        // lane hands over just the decoded document.
        services_.main.post([this, alive, document = std::move(document), done] {
            if (!alive.lock()) return;
            // Whoever waits for this refresh hears of its end on every way out.
            ScopeExit answer([&done] {
                // Runs after the publishing below, so `done` already finds the new snapshot
                // stored. If the service has gone, the return above comes first and `done` is not
                // called.
                if (done) runContained("VersionCheck", "Ending a version check failed", [&] { done(); });
            });
            if (document) {
                Snapshot s;
                s.didadiradLatest = document->didadiradLatest;
                s.didadiradMinimumSupported = document->didadiradMinimumSupported;
                s.pluginLatest = document->pluginLatest;
                s.pluginMinimumSupported = document->pluginMinimumSupported;
                s.didadiradRunning = didadiradRunning_;
                s.pluginRunning = currentPluginRunning();
                s.pluginInstalledOnDisk =
                    services_.pluginInstalledOnDisk && services_.pluginInstalledOnDisk();
                // An address of the wrong shape is dropped alone; the version fields are still
                // published.
                if (document->pluginPkgURL && isWebAddress(*document->pluginPkgURL)) {
                    s.pluginPkgURL = document->pluginPkgURL;
                }
                s.pluginPkgSha256 = document->pluginPkgSha256;
                s.logicLatestVersion = document->logicLatestVersion;
                s.logicLatestMajor = document->logicLatestMajor;
                s.fetchedAt = services_.clock.wallNow();
                publish(std::move(s));
            }
        });
    });
}

std::optional<std::string> VersionCheckService::currentPluginRunning() const {
    std::optional<std::string> lowest;
    for (const auto& state :
         trackAnalysisProvider_ ? trackAnalysisProvider_() : std::vector<TrackAnalysisState>{}) {
        // An instance that reports no version counts as 0.0.0, so it still takes part in the
        // comparison. With no instances at all the result stays empty, which is a different answer
        // from 0.0.0.
        std::string version = state.pluginVersion.value_or("0.0.0");
        if (!lowest || compareSemver(version, *lowest)) lowest = version;
    }
    return lowest;
}

void VersionCheckService::recomputePluginRunningOnly() {
    // Before the first successful fetch there is no document to combine with, so the tick does
    // nothing.
    if (!snapshot_) return;
    auto running = currentPluginRunning();
    bool installed = services_.pluginInstalledOnDisk && services_.pluginInstalledOnDisk();
    // Observers are not called on a tick that changes nothing. When something did change, the copy
    // below keeps the document's fields and the `fetchedAt` of the last fetch.
    if (running == snapshot_->pluginRunning && installed == snapshot_->pluginInstalledOnDisk) return;
    Snapshot next = *snapshot_;
    next.pluginRunning = running;
    next.pluginInstalledOnDisk = installed;
    publish(std::move(next));
}

Subscription VersionCheckService::subscribe(Observer observer) {
    auto id = nextObserver_++;
    // Called before it is registered, with an empty optional if nothing has been fetched yet.
    observer(snapshot_);
    observers_.emplace(id, std::move(observer));
    std::weak_ptr<bool> alive = alive_;
    return Subscription([this, alive, id] {
        // A subscription may outlive the service; `observers_` is touched just while `alive_`
        // still stands.
        if (alive.lock()) observers_.erase(id);
    });
}

void VersionCheckService::publish(std::optional<Snapshot> snapshot) {
    // Observers hear the new value just before it is stored, as the published property promises.
    auto observers = observers_;
    // Walks the copy, so an observer may subscribe or unsubscribe from inside its call without
    // upsetting the loop. One removed during the round is still called in that round.
    for (auto& [id, observer] : observers) observer(snapshot);
    snapshot_ = std::move(snapshot);
}

}  // namespace velmora
