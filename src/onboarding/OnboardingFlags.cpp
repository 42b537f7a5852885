#include "onboarding/OnboardingFlags.hpp"

#include "base/RandomId.hpp"
#include "base/Text.hpp"
#include "base/Time.hpp"

namespace velmora::OnboardingFlags {

std::optional<Clock::WallTime> setupCompletedAt(const Defaults& defaults) {
    auto stored = defaults.object(kSetupCompletedAtKey);
    if (!stored || !stored->is_string()) return std::nullopt;
    return timefmt::parseIso8601(stored->get<std::string>());
}

std::string installID(Defaults& defaults) {
    auto stored = defaults.object(kInstallIDKey);
    if (stored && stored->is_string() && !stored->get<std::string>().empty())
        return stored->get<std::string>();
    auto id = text::lowercase(RandomId::uuid());
    defaults.set(kInstallIDKey, id);
    return id;
}

}  // namespace velmora::OnboardingFlags
