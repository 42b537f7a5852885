#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AnalysisIngestQueue.hpp"
#include "app/AnalysisIngestTargets.hpp"
#include "app/HTTPRequest.hpp"
#include "app/HTTPResponse.hpp"
#include "app/LocalHTTPServer.hpp"
#include "capture/CaptureMetadata.hpp"
#include "logic/HealthResponse.hpp"
#include "platform/AXBackend.hpp"
#include "platform/Clock.hpp"
#include "platform/LoopbackListener.hpp"
#include "platform/ScreenCapturePermission.hpp"
#include "platform/Timers.hpp"
#include "ui/TrackAnalysisTable.hpp"

namespace velmora {

// Everything that talks to the companion plug-ins: loopback server, its router, the per-instance
// analysis table and the ingest queue.
class DidadiradController {
  public:
    static constexpr std::uint16_t kServerPort = 51234;

    struct Options {
        std::uint16_t port = kServerPort;  // tests use 0 (a free port)
        // The health route runs on the server's separate lane unless the caller chose otherwise.
        LocalHTTPServer::Options server;
        // The server's sockets and event loop; must outlive the controller. Without one the server
        // cannot start.
        LoopbackListener* listener = nullptr;
        // The server's waits (bind retries, read time-outs); the listener's own timers when none.
        Timers* timers = nullptr;
    };

    // Called after every analysis post, with the posting instance's id, from the request's thread.
    using AnalysisUpdateHandler = std::function<void(const std::string& instanceID)>;
    // Track name confirmed for `instance` by the identity handshake, or nullopt.
    using NameResolver = std::function<std::optional<std::string>(const std::string& instanceID)>;
    using LogicSnapshotProvider = std::function<LogicContextSnapshot(bool includeAccessibilityData)>;

    explicit DidadiradController(Clock& clock);
    DidadiradController(Clock& clock, Options options);
    ~DidadiradController();
    DidadiradController(const DidadiradController&) = delete;
    DidadiradController& operator=(const DidadiradController&) = delete;

    // Wiring; set before start().
    void setIngestTargets(AnalysisIngestTargets* targets) { ingestTargets_ = targets; }
    void setNameResolver(NameResolver resolver) { resolvedName_ = std::move(resolver); }
    void setAnalysisUpdateHandler(AnalysisUpdateHandler handler) {
        analysisUpdateHandler_ = std::move(handler);
    }
    void setHealthSources(AXBackend* accessibility, ScreenCapturePermission* screenCapture,
                          LogicSnapshotProvider logicSnapshot);
    // The application's most recent capture record, carried as the health document's "lastCapture";
    // nothing until a capture was made.
    void setLastCaptureSource(std::function<std::optional<CaptureMetadata>()> lastCapture) {
        lastCapture_ = std::move(lastCapture);
    }
    void setOnBindStateChange(LocalHTTPServer::BindStateCallback callback) {
        onBindStateChange_ = std::move(callback);
    }

    // Starts the local server and the ingest; false when its listener could not be created.
    bool start();
    // Cancels the server's listener and stops the ingest: the running job ends, waiting ones are
    // dropped, and nothing reaches the ingest targets until the next start().
    void stop();
    // Ends everything that can call out of the link: the server (its connections closed, its
    // running handlers finished) and the ingest. The owner calls it before the ingest targets, the
    // name resolver or the update handler go away. Idempotent; the link cannot start again.
    void shutdown();
    // Created on first use.
    LocalHTTPServer& server();

    // The router: GET /health, POST /analysis, 404 otherwise. Never fails.
    HTTPResponse handle(const HTTPRequest& request);
    HealthResponse healthDocument();

    void updateTrackAnalysis(const std::string& instanceID, TrackAnalysisState state);
    // The live track-analysis states by instance id.
    std::map<std::string, TrackAnalysisState> trackAnalysis() const { return table_.live(); }
    // The live states as a list, for the services that only need the values.
    std::vector<TrackAnalysisState> trackAnalysisList() const { return table_.liveStates(); }
    const TrackAnalysisTable& trackAnalysisTable() const { return table_; }
    AnalysisIngestQueue& analysisIngestQueue() { return ingestQueue_; }

  private:
    HTTPResponse handleAnalysis(const HTTPRequest& request);

    Clock& clock_;
    Options options_;
    TrackAnalysisTable table_;
    AnalysisIngestQueue ingestQueue_;
    AnalysisIngestTargets* ingestTargets_ = nullptr;
    NameResolver resolvedName_;
    AnalysisUpdateHandler analysisUpdateHandler_;
    AXBackend* accessibility_ = nullptr;
    ScreenCapturePermission* screenCapture_ = nullptr;
    LogicSnapshotProvider logicSnapshot_;
    std::function<std::optional<CaptureMetadata>()> lastCapture_;
    LocalHTTPServer::BindStateCallback onBindStateChange_;
    std::unique_ptr<LoopbackListener> missingListener_;
    bool shutDown_ = false;
    // Declared last: destroyed first, so no request runs while the rest goes away.
    std::unique_ptr<LocalHTTPServer> server_;
};

}  // namespace velmora
