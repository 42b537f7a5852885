#include "onboarding/OnboardingFlags.hpp"

#include <cmath>
#include <string_view>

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

// A real toward zero; 0 when it has no integer (not finite, or past what an integer holds exactly).
long long truncated(double value) {
    return std::isfinite(value) && std::fabs(value) < 1e15 ? static_cast<long long>(value) : 0;
}

// A text that is a number as a whole, after leading blanks, read as that number toward zero, with a
// point whatever the process's locale; any other text reads 0.
long long integerReading(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\n\v\f\r";
    while (!text.empty() && kBlanks.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
    if (auto whole = text::parseInteger(text)) return *whole;
    if (auto real = text::parseDouble(text)) return truncated(*real);
    return 0;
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
    if (stored->is_number()) return truncated(stored->get<double>());
    if (stored->is_boolean()) return stored->get<bool>() ? 1 : 0;
    if (stored->is_string()) return integerReading(stored->get_ref<const std::string&>());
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
