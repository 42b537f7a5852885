/*
 * Routes the plug-ins' local HTTP requests and assembles the health document. An analysis post is
 * decoded, its track name resolved, its state put in the table, and its bars, audio and transport
 * handed to the ingest queue, after which the update handler is told. The server is made on first
 * use and calls back into handle(), so it has to go before whatever handle() uses. Setters come
 * before start(), and shutdown() is final while stop() allows another start.
 */
#include "app/DidadiradController.hpp"

#include <fmt/format.h>

#include "app/DidadiradRequestDecoding.hpp"
#include "logic/MasterTrackName.hpp"
#include "platform/Log.hpp"
#include "support/AppVersion.hpp"

namespace velmora {

namespace {

// The body goes out as given, so it must already be valid JSON text.
HTTPResponse jsonText(int status, std::string body) {
    return HTTPResponse{status, "application/json", std::move(body)};
}

// The query is cut off first, so "/health?x=1" matches; without a '?' find gives npos and substr
// keeps the whole path. The router and the lane choice share this test, so they agree on what a
// health request is.
bool isHealthRequest(const HTTPRequest& request) {
    std::string_view path = request.path;
    return request.method == "GET" && path.substr(0, path.find('?')) == "/health";
}

// Stands in when no listener was wired: nothing can be bound, and start() reports it.
class MissingListener final : public LoopbackListener, private Timers {
  public:
    void post(std::function<void()> work) override { work(); }
    bool isLoopThread() const override { return true; }
    Timers& timers() override { return *this; }
    ListenResult listen(std::uint16_t) override {
        return {ListenStatus::NotCreated, "no loopback listener is wired"};
    }
    void acceptNext(AcceptHandler) override {}
    void close() override {}
    std::uint16_t boundPort() const override { return 0; }

  private:
    // The work is dropped and never runs.
    TimerId scheduleAfter(Clock::Duration, std::function<void()>) override { return 0; }
    void cancel(TimerId) override {}
};

}  // namespace

DidadiradController::DidadiradController(Clock& clock) : DidadiradController(clock, Options{}) {}

DidadiradController::DidadiradController(Clock& clock, Options options)
    : clock_(clock), options_(options), table_(clock) {}

DidadiradController::~DidadiradController() {
    shutdown();
}

void DidadiradController::setHealthSources(AXBackend* accessibility, ScreenCapturePermission* screenCapture,
                                           LogicSnapshotProvider logicSnapshot) {
    // Either pointer may be null: healthDocument() then reports that permission as not granted.
    accessibility_ = accessibility;
    screenCapture_ = screenCapture;
    logicSnapshot_ = std::move(logicSnapshot);
}

LocalHTTPServer& DidadiradController::server() {
    if (!server_) {
        LoopbackListener* listener = options_.listener;
        if (!listener) {
            // Kept in a member because the server holds on to the listener by reference for its
            // whole life.
            missingListener_ = std::make_unique<MissingListener>();
            listener = missingListener_.get();
        }
        Timers& timers = options_.timers ? *options_.timers : listener->timers();
        // A copy, so the lane default set below does not alter the controller's own options.
        auto serverOptions = options_.server;
        // Health reads the workstation, which can hang: it must never hold up the plug-ins' posts.
        if (!serverOptions.separateLane) serverOptions.separateLane = isHealthRequest;
        server_ = std::make_unique<LocalHTTPServer>(
            options_.port, [this](const HTTPRequest& request) { return handle(request); }, *listener, timers,
            std::move(serverOptions));
    }
    return *server_;
}

bool DidadiradController::start() {
    // Without this check server() would build a new server after shutdown() had destroyed the old
    // one.
    if (shutDown_) return false;
    // Runs before the server does, so the first post already finds the queue started.
    ingestQueue_.start();
    auto& s = server();
    s.setOnBindStateChange(onBindStateChange_);
    if (auto error = s.start()) {
        logLine(fmt::format("TessalyDidadirad failed to start local server: {}", *error), LogLevel::Error);
        // A failed start is reported through the same callback as later bind changes, so a
        // listener to it needs no second path.
        if (onBindStateChange_) onBindStateChange_(false, *error);
        return false;
    }
    logLine(fmt::format("TessalyDidadirad server starting on port {}", options_.port));
    return true;
}

void DidadiradController::stop() {
    // The server object is kept, so a later start() uses it again with the same options.
    if (server_) server_->stop();
    ingestQueue_.stop();
}

void DidadiradController::shutdown() {
    shutDown_ = true;
    // The server goes first: its handlers enqueue ingest work, so the queue is stopped once none
    // can run.
    server_.reset();
    ingestQueue_.stop();
}

HTTPResponse DidadiradController::handle(const HTTPRequest& request) {
    using DidadiradRequestDecoding::cleanName;
    // Method and path come from the client; cleanName drops control characters and limits the
    // length, so a line break in a path cannot split the log line.
    logTagged("API", fmt::format("Local request {} {}", cleanName(request.method), cleanName(request.path)));

    if (isHealthRequest(request)) return HTTPResponse::json(healthDocument().encode(), 200);
    std::string_view path = request.path;
    path = path.substr(0, path.find('?'));
    // Method and path must both match: GET /analysis ends in the 404, while POST /analysis?x=1 is
    // accepted.
    if (request.method == "POST" && path == "/analysis") return handleAnalysis(request);
    return jsonText(404, R"({"error":"Not found"})");
}

HealthResponse DidadiradController::healthDocument() {
    HealthResponse health;
    health.appVersion = appVersion();
    // Reads server_ directly, since server() would create one just to answer. With port 0
    // configured and 50123 bound, the document says 50123; before binding it says 0.
    const std::uint16_t bound = server_ ? server_->boundPort() : 0;
    health.serverPort = bound != 0 ? bound : options_.port;
    health.permissions.accessibilityTrusted = accessibility_ && accessibility_->isProcessTrusted(false);
    health.permissions.screenRecordingGranted = screenCapture_ && screenCapture_->preflight();
    // Needs the permission read above: the snapshot is asked for accessibility data only when the
    // process is trusted.
    if (logicSnapshot_) health.logic = logicSnapshot_(health.permissions.accessibilityTrusted);
    if (lastCapture_)
        if (auto capture = lastCapture_()) health.lastCapture = capture->encode();
    return health;
}

void DidadiradController::updateTrackAnalysis(const std::string& instanceID, TrackAnalysisState state) {
    table_.update(instanceID, std::move(state));
}

HTTPResponse DidadiradController::handleAnalysis(const HTTPRequest& request) {
    static const HTTPResponse ok = jsonText(200, R"({"ok":true})");
    // A body that cannot be read still counts as a post of the default instance: the passive
    // capture hears that a plug-in spoke, and the table shows it as unknown.
    AnalysisUpdate update = DidadiradRequestDecoding::decodeAnalysisUpdate(request.body);

    // Only a missing id becomes "default", so all posts without one share a single table entry; an
    // id that is present but empty stays empty.
    std::string instanceID = update.instanceID.value_or("default");
    std::string reportedName = update.trackName.value_or("Unknown");
    std::string trackName = reportedName;
    // The confirmed name replaces trackName only. If a plug-in reports "Audio 1" and "Lead Vox" is
    // confirmed, the table and the audio chunk carry "Lead Vox" while the bars go in under "Audio
    // 1".
    if (resolvedName_) {
        if (auto confirmed = resolvedName_(instanceID)) trackName = *confirmed;
    }

    TrackAnalysisState state;
    state.id = instanceID;
    state.trackName = trackName;
    state.reportedName = reportedName;
    state.pluginVersion = update.pluginVersion;
    // Copied, not moved: the ingest job below still takes the summary out of update.
    state.analysis = update.audioAnalysis;
    state.editorVisible = update.editorVisible;
    state.lastUpdateTime = clock_.now();
    state.isMaster = isMasterTrackName(trackName);
    // Read out before state is moved into the table, because the job needs it afterwards.
    const bool isMaster = state.isMaster;
    updateTrackAnalysis(instanceID, std::move(state));

    if (AnalysisIngestTargets* targets = ingestTargets_) {
        // The job owns all its data, as it may run after this request has returned. The names are
        // copied because instanceID is used again below; the large parts are moved. The targets
        // pointer is the one thing borrowed, so the targets must live until the queue is stopped.
        ingestQueue_.enqueue([targets, instanceID, reportedName, trackName, isMaster,
                              bars = std::move(update.barAnalysisMap), chunk = std::move(update.audioChunk),
                              summary = std::move(update.audioAnalysis)] {
            // The transport always reaches the passive capture: a store that fails to take the bars or
            // the chunk (memory ran out, say) loses only those.
            if (bars && !bars->empty())
                runContained("API", "Ingest of the bars failed",
                             [&] { targets->ingestBars(reportedName, instanceID, *bars); });
            // Any rate goes on: the snapshot store keeps the chunk at the nearest rate a ring holds.
            if (chunk && chunk->hasSignal && !chunk->samples.empty())
                runContained("API", "Ingest of the audio failed", [&] {
                    targets->appendChunk(instanceID, trackName, chunk->sampleRate, chunk->samples,
                                         chunk->headroomDb, chunk->truePeakDbfs);
                });
            // Without a summary the transport values go as nullopt, meaning unknown rather than
            // stopped or at bar 0.
            if (summary)
                targets->ingestTransport(instanceID, isMaster, summary->transportWasPlaying,
                                         summary->captureEndBar, summary->captureEndPpq,
                                         summary->hasTimelineInfo);
            else
                targets->ingestTransport(instanceID, isMaster, std::nullopt, std::nullopt, std::nullopt,
                                         false);
        });
    }

    // The table already holds this post by now, but its ingest may still be waiting, so a handler
    // cannot count on the stores having it.
    if (analysisUpdateHandler_) analysisUpdateHandler_(instanceID);
    return ok;
}

}  // namespace velmora
