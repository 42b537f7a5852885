#include "onboarding/OnboardingFlags.hpp"

#include <cmath>

#include "base/RandomId.hpp"
#include "base/Text.hpp"
#include "base/Time.hpp"

namespace velmora::OnboardingFlags {

namespace {

std::optional<Clock::WallTime> readTime(const Defaults& defaults, const char* key) {
    auto stored = defaults.object(key);
    if (!stored || !stored->is_string()) return std::nullopt;
    // Written by this application in its one stamp form; a date in any other form is not ours.
    return Timestamp::parse(stored->get<std::string>());
}

void writeTime(Defaults& defaults, const char* key, std::optional<Clock::WallTime> time) {
    if (time)
        defaults.set(key, Timestamp::format(*time));
    else
        defaults.remove(key);
}

}  // namespace

std::optional<Clock::WallTime> setupCompletedAt(const Defaults& defaults) {
    return readTime(defaults, kSetupCompletedAtKey);
}

void setSetupCompletedAt(Defaults& defaults, std::optional<Clock::WallTime> time) {
    writeTime(defaults, kSetupCompletedAtKey, time);
}

std::optional<Clock::WallTime> lastWizardSessionStartedAt(const Defaults& defaults) {
    return readTime(defaults, kLastWizardSessionStartedAtKey);
}

void setLastWizardSessionStartedAt(Defaults& defaults, std::optional<Clock::WallTime> time) {
    writeTime(defaults, kLastWizardSessionStartedAtKey, time);
}

std::optional<long long> resumePageRaw(const Defaults& defaults) {
    auto stored = defaults.object(kResumePageKey);
    if (!stored) return std::nullopt;
    if (stored->is_number_integer()) return stored->get<long long>();
    if (stored->is_number()) {
        double value = stored->get<double>();
        return std::isfinite(value) && std::fabs(value) < 1e15 ? static_cast<long long>(value) : 0;
    }
    if (stored->is_boolean()) return stored->get<bool>() ? 1 : 0;
    if (stored->is_string()) {
        try {
            std::size_t used = 0;
            const auto& text = stored->get_ref<const std::string&>();
            long long value = std::stoll(text, &used);
            return used == text.size() ? value : 0;
        } catch (...) {
            return 0;
        }
    }
    return 0;
}

std::string installID(Defaults& defaults) {
    auto stored = defaults.object(kInstallIDKey);
    if (stored && stored->is_string() && !stored->get<std::string>().empty())
        return stored->get<std::string>();
    auto id = text::lowercase(RandomId::uuid());
    defaults.set(kInstallIDKey, id);
    return id;
}

bool needsOnboardingOnLaunch(const Defaults& defaults) {
    return !setupCompletedAt(defaults).has_value();
}

}  // namespace velmora::OnboardingFlags
