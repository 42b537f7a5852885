#pragma once

#include <optional>

#include "platform/Defaults.hpp"
#include "platform/Geometry.hpp"

namespace velmora {

// User settings, looked up in the defaults store on every access rather than cached.

namespace ChatModePreferences {
inline constexpr const char* kKey = "Velmora.chat.mode";
enum class Mode { full, readOnly };
const char* rawValue(Mode mode);  // "full", "read_only"
// Only the exact text "read_only" selects read-only; anything else is full.
Mode mode(const Defaults& defaults);
}  // namespace ChatModePreferences

namespace PrivacyPreferences {
inline constexpr const char* kConsentKey = "Velmora.privacy.audioAnalysisConsent";
inline constexpr const char* kShareKey = "Velmora.privacy.shareConversations";
enum class AudioAnalysisConsent { notAsked, granted, denied };
const char* rawValue(AudioAnalysisConsent consent);  // "notAsked", "granted", "denied"
AudioAnalysisConsent audioAnalysisConsent(const Defaults& defaults);
void setAudioAnalysisConsent(Defaults& defaults, AudioAnalysisConsent consent);
// True until the user turns sharing off.
bool shareConversations(const Defaults& defaults);
}  // namespace PrivacyPreferences

namespace DemoMode {
inline constexpr const char* kEnabledKey = "Velmora.demoMode";
inline constexpr const char* kOriginKey = "Velmora.demoPluginWindowOrigin";
// Where plug-in windows are parked during demonstrations: only with demonstration mode on and
// exactly two numbers stored.
std::optional<Point> pluginWindowOrigin(const Defaults& defaults);
}  // namespace DemoMode

}  // namespace velmora
