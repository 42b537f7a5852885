/*
 * Turns an event and its metadata into a JSON POST and runs it on a worker lane, ignoring the
 * outcome. send copies the endpoint and the providers into the job, which builds a short-lived
 * sender there and calls request, so a slow provider holds up the lane and not the caller.
 * environmentSnapshot works apart from this: it gathers facts about the machine and Logic Pro into
 * a JSON object, the form that request accepts as metadata.
 */
#include "app/OnboardingTelemetry.hpp"

#include <sys/utsname.h>

#include <fstream>

#include "base/Json.hpp"
#include "base/SemanticVersion.hpp"
#include "base/Text.hpp"
#include "onboarding/OnboardingFlags.hpp"

namespace velmora {

namespace {

constexpr const char* kLogicBundleIdentifier = "com.apple.logic10";

// The system's version as three numbers (14.5 reads 14.5.0).
std::string systemVersion(const OperatingSystem* system) {
    // A null system and a system that gives no version take the same fallback, so the result has
    // three parts either way.
    const auto version = system ? system->version() : std::nullopt;
    if (!version) return "0.0.0";
    return std::to_string(version->majorVersion) + "." + std::to_string(version->minorVersion) + "." +
           std::to_string(version->patchVersion);
}

std::string hardwareModel() {
    std::ifstream in("/sys/devices/virtual/dmi/id/product_name");
    std::string model;
    // A file that can't be opened leaves the string empty, and a blank first line is empty after
    // trimming; both give "unknown".
    std::getline(in, model);
    model = text::trim(model);
    return model.empty() ? "unknown" : model;
}

}  // namespace

const char* wireName(OnboardingEvent event) {
    switch (event) {
        case OnboardingEvent::didadiradAppOpened:
            return "didadirad_app_opened";
        case OnboardingEvent::appLaunch:
            return "app_launch";
        case OnboardingEvent::appAuth:
            return "app_auth";
        case OnboardingEvent::didadiradFirstLaunch:
            return "didadirad_first_launch";
        case OnboardingEvent::setupStepCompleted:
            return "setup_step_completed";
        case OnboardingEvent::setupCompleted:
            return "setup_completed";
        case OnboardingEvent::setupAbandoned:
            return "setup_abandoned";
        case OnboardingEvent::setupListenTestFailed:
            return "setup_listen_test_failed";
    }
    // The switch has no default, so a compiler that warns about unhandled enumerators can point
    // out a new event without a name. Only a value outside the enumerators gets here.
    return "";
}

OnboardingTelemetry::OnboardingTelemetry(std::string endpoint, HttpClient& http, WorkerLane& lane,
                                         TokenProvider authTokenProvider,
                                         HeadersProvider versionHeadersProvider)
    : endpoint_(std::move(endpoint)),
      http_(http),
      lane_(lane),
      authTokenProvider_(std::move(authTokenProvider)),
      versionHeadersProvider_(std::move(versionHeadersProvider)) {}

HttpRequest OnboardingTelemetry::request(OnboardingEvent event, const nlohmann::json& metadata) const {
    HttpRequest r;
    r.method = "POST";
    r.url = endpoint_;
    r.timeout = Clock::seconds(60);
    r.headers.set("Content-Type", "application/json");
    // Calling an empty std::function throws, so each provider is tested first. One that returns no
    // token leaves the request without an Authorization header.
    if (authTokenProvider_)
        if (auto token = authTokenProvider_()) r.headers.set("Authorization", "Bearer " + *token);
    if (versionHeadersProvider_)
        for (const auto& [name, value] : versionHeadersProvider_()) r.headers.set(name, value);
    // Member by member, and taken apart before it dies (see json::dismantle).
    nlohmann::json body = nlohmann::json::object();
    // Declared after body, so it is destroyed first, while body still exists.
    const json::DismantleOnExit bodyGoes(body);
    body["event_type"] = wireName(event);
    body["metadata"] = nlohmann::json::object();
    // Metadata that is null, an array or a plain value is dropped, and the event goes out with {}
    // instead.
    if (metadata.is_object()) body["metadata"] = metadata;
    r.body = json::dumpCompact(body);
    return r;
}

void OnboardingTelemetry::send(OnboardingEvent event, nlohmann::json metadata) {
    // The providers may block (a token refresh): they are asked on the lane, not on the caller.
    lane_.post([endpoint = endpoint_, &http = http_, &lane = lane_, token = authTokenProvider_,
                headers = versionHeadersProvider_, event, metadata = std::move(metadata)]() mutable {
        // The event goes with the job, taken apart on every way out (see json::dismantle).
        const json::DismantleOnExit metadataGoes(metadata);
        // Built from the job's own copies, so the object that queued the job may be gone by now.
        // The HTTP client and the lane are held by reference and must outlive the job.
        OnboardingTelemetry sender(endpoint, http, lane, token, headers);
        http.send(sender.request(event, metadata));
    });
}

nlohmann::json OnboardingTelemetry::environmentSnapshot(Defaults& defaults, Workspace& workspace,
                                                        const OperatingSystem* system,
                                                        const std::string& appVersion) {
    utsname machine{};
    const bool known = ::uname(&machine) == 0;
    // An object from the start: the library turns a null value into an object that cannot die when
    // memory runs out as the first member is added.
    nlohmann::json snapshot = nlohmann::json::object();
    snapshot["macos_version"] = systemVersion(system);
    snapshot["arch"] = known ? std::string(machine.machine) : "unknown";
    snapshot["mac_model"] = hardwareModel();
    snapshot["didadirad_version"] = appVersion;
    snapshot["install_id"] = OnboardingFlags::installID(defaults);
    const auto logicPath = workspace.applicationPath(kLogicBundleIdentifier);
    snapshot["logic_installed"] = logicPath.has_value();
    // logic_version is left out, not set to null, when the application isn't found or its bundle
    // gives no version. logic_installed can therefore be true with no version beside it.
    if (logicPath)
        if (auto version = workspace.bundleInfoString(*logicPath, "CFBundleShortVersionString"))
            snapshot["logic_version"] = *version;
    // Taken from the running applications alone, so it doesn't depend on whether a path was found
    // above.
    bool running = false;
    for (const auto& app : workspace.runningApplications())
        if (app.bundleIdentifier == kLogicBundleIdentifier) running = true;
    snapshot["logic_running"] = running;
    return snapshot;
}

}  // namespace velmora
