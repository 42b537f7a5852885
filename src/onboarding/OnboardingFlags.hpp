#pragma once

#include <optional>
#include <string>

#include "platform/Clock.hpp"
#include "platform/Defaults.hpp"

namespace velmora {

// The setup wizard's facts that the rest of the application reads from the user defaults.
namespace OnboardingFlags {

inline constexpr const char* kSetupCompletedAtKey = "Velmora.Onboarding.setupCompletedAt";
inline constexpr const char* kInstallIDKey = "Velmora.Onboarding.installID";

// When setup was completed; none when it never was or the stored text does not parse.
std::optional<Clock::WallTime> setupCompletedAt(const Defaults& defaults);
// This installation's identifier: a lower-case UUID, made and stored on the first read.
std::string installID(Defaults& defaults);

}  // namespace OnboardingFlags

}  // namespace velmora
