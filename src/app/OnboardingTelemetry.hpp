#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/WorkerLane.hpp"
#include "platform/Defaults.hpp"
#include "platform/HttpClient.hpp"
#include "platform/OperatingSystem.hpp"
#include "platform/Workspace.hpp"

namespace velmora {

// The product events the application reports, by their wire names.
enum class OnboardingEvent {
    didadiradAppOpened,
    appLaunch,
    appAuth,
    didadiradFirstLaunch,
    setupStepCompleted,
    setupCompleted,
    setupAbandoned,
    setupListenTestFailed,
};
const char* wireName(OnboardingEvent event);

// Sends one product event to the backend's track-event endpoint: a JSON document {"event_type",
// "metadata"} posted in the background, never retried, logged or reported. The object holds no
// state between events; the lane it posts on belongs to its owner.
class OnboardingTelemetry {
  public:
    using TokenProvider = std::function<std::optional<std::string>()>;
    using HeadersProvider = std::function<std::map<std::string, std::string>()>;

    OnboardingTelemetry(std::string endpoint, HttpClient& http, WorkerLane& lane,
                        TokenProvider authTokenProvider = {}, HeadersProvider versionHeadersProvider = {});

    // Returns at once.
    void send(OnboardingEvent event, nlohmann::json metadata = nlohmann::json::object());

    // The request that `send` posts (the providers are asked here).
    HttpRequest request(OnboardingEvent event, const nlohmann::json& metadata) const;

    // What the application knows of this machine, itself and Logic Pro; the system's version comes
    // from `system` ("0.0.0" without one, or when it does not say).
    static nlohmann::json environmentSnapshot(Defaults& defaults, Workspace& workspace,
                                              const OperatingSystem* system, const std::string& appVersion);

  private:
    std::string endpoint_;
    HttpClient& http_;
    WorkerLane& lane_;
    TokenProvider authTokenProvider_;
    HeadersProvider versionHeadersProvider_;
};

}  // namespace velmora
