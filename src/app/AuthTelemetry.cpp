#include "app/AuthTelemetry.hpp"

#include <re2/re2.h>

#include <chrono>

#include "onboarding/OnboardingFlags.hpp"

namespace velmora {

AuthTelemetry::AuthTelemetry(OnboardingTelemetry& telemetry, Defaults& defaults, Clock& clock,
                             std::string appVersion)
    : telemetry_(telemetry), defaults_(defaults), clock_(clock), appVersion_(std::move(appVersion)) {}

namespace {
// Built as the program starts: RE2 does not survive memory running out while it builds a pattern.
const RE2 kEmailAddress(R"([^\s@]+@[^\s@]+)");
}  // namespace

std::string AuthTelemetry::scrubEmails(const std::string& text) {
    std::string out = text;
    RE2::GlobalReplace(&out, kEmailAddress, "<email>");
    return out;
}

nlohmann::json AuthTelemetry::metadata(const std::string& action, const std::string& mode,
                                       const std::optional<std::string>& reason,
                                       const std::optional<std::string>& via) {
    auto now = clock_.now();
    if (!openedAt_) openedAt_ = now;
    // An object from the start: the library turns a null value into an object that cannot die when
    // memory runs out as the first member is added.
    nlohmann::json m = nlohmann::json::object();
    m["install_id"] = OnboardingFlags::installID(defaults_);
    m["action"] = action;
    m["mode"] = mode;
    m["seconds_since_open"] = std::chrono::duration_cast<std::chrono::seconds>(now - *openedAt_).count();
    m["setup_done"] = OnboardingFlags::setupCompletedAt(defaults_).has_value();
    m["didadirad_version"] = appVersion_;
    if (reason && !reason->empty()) m["reason"] = scrubEmails(*reason);
    if (via) m["via"] = *via;
    return m;
}

void AuthTelemetry::log(const std::string& action, const std::string& mode,
                        const std::optional<std::string>& reason, const std::optional<std::string>& via) {
    telemetry_.send(OnboardingEvent::appAuth, metadata(action, mode, reason, via));
}

}  // namespace velmora
