#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/OnboardingTelemetry.hpp"
#include "platform/Clock.hpp"
#include "platform/Defaults.hpp"

namespace velmora {

// The sign-in screen's funnel events ("app_auth"): each step with the seconds since the first one,
// whether setup is done, and a reason with every e-mail address replaced by "<email>".
class AuthTelemetry {
  public:
    AuthTelemetry(OnboardingTelemetry& telemetry, Defaults& defaults, Clock& clock, std::string appVersion);

    void log(const std::string& action, const std::string& mode,
             const std::optional<std::string>& reason = {}, const std::optional<std::string>& via = {});
    // The metadata `log` sends.
    nlohmann::json metadata(const std::string& action, const std::string& mode,
                            const std::optional<std::string>& reason, const std::optional<std::string>& via);

    static std::string scrubEmails(const std::string& text);

  private:
    OnboardingTelemetry& telemetry_;
    Defaults& defaults_;
    Clock& clock_;
    std::string appVersion_;
    std::optional<Clock::TimePoint> openedAt_;  // the first log of the process
};

}  // namespace velmora
