#pragma once

#include <optional>
#include <string>

#include "platform/Clock.hpp"
#include "platform/Defaults.hpp"

namespace velmora {

// The setup wizard's facts that the rest of the application reads from the user defaults.
namespace OnboardingFlags {

inline constexpr const char* kSetupCompletedAtKey = "Velmora.Onboarding.setupCompletedAt";
inline constexpr const char* kLastWizardSessionStartedAtKey = "Velmora.Onboarding.lastWizardSessionStartedAt";
inline constexpr const char* kResumePageKey = "Velmora.Onboarding.resumePage";
inline constexpr const char* kInstallIDKey = "Velmora.Onboarding.installID";
inline constexpr const char* kHowItWorksPendingKey = "Velmora.Onboarding.howItWorksPending";
inline constexpr const char* kAppOpenReportedKey = "Velmora.Onboarding.appOpenReported";

// When setup was completed; none when it never was or the stored text does not parse.
std::optional<Clock::WallTime> setupCompletedAt(const Defaults& defaults);
// Stores the time as the shared stamp text; none removes the key.
void setSetupCompletedAt(Defaults& defaults, std::optional<Clock::WallTime> time);
// When the latest wizard session began; none when absent or unreadable.
std::optional<Clock::WallTime> lastWizardSessionStartedAt(const Defaults& defaults);
void setLastWizardSessionStartedAt(Defaults& defaults, std::optional<Clock::WallTime> time);
// The page to resume at: none when nothing is stored, 0 when what is stored is not a number.
std::optional<long long> resumePageRaw(const Defaults& defaults);
// This installation's identifier: a lower-case UUID, made and stored on the first read.
std::string installID(Defaults& defaults);
// True while setup has never been completed.
bool needsOnboardingOnLaunch(const Defaults& defaults);

}  // namespace OnboardingFlags

}  // namespace velmora
