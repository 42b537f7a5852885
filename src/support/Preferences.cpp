/*
 * Turns values in the defaults store into typed settings and back. A reader never reports a bad
 * value: text, types or shapes it does not recognise end in that setting's fallback.
 */
#include "support/Preferences.hpp"

#include <cmath>

namespace velmora {

namespace ChatModePreferences {
const char* rawValue(Mode mode) {
    return mode == Mode::readOnly ? "read_only" : "full";
}

Mode mode(const Defaults& defaults) {
    auto v = defaults.object(kKey);
    return v && v->is_string() && v->get<std::string>() == "read_only" ? Mode::readOnly : Mode::full;
}
}  // namespace ChatModePreferences

namespace PrivacyPreferences {
const char* rawValue(AudioAnalysisConsent consent) {
    switch (consent) {
        case AudioAnalysisConsent::granted:
            return "granted";
        case AudioAnalysisConsent::denied:
            return "denied";
        case AudioAnalysisConsent::notAsked:
            // Leaves the switch for the return below, which also answers a number outside the
            // enum.
            break;
    }
    return "notAsked";
}

AudioAnalysisConsent audioAnalysisConsent(const Defaults& defaults) {
    auto v = defaults.object(kConsentKey);
    if (!v || !v->is_string()) return AudioAnalysisConsent::notAsked;
    // The type test above must come first, since taking a string reference from another JSON type
    // throws.
    const auto& s = v->get_ref<const std::string&>();
    if (s == "granted") return AudioAnalysisConsent::granted;
    if (s == "denied") return AudioAnalysisConsent::denied;
    return AudioAnalysisConsent::notAsked;
}

void setAudioAnalysisConsent(Defaults& defaults, AudioAnalysisConsent consent) {
    defaults.set(kConsentKey, rawValue(consent));
}

bool shareConversations(const Defaults& defaults) {
    // Presence is tested first because the fallback is true; a stored value decides only once
    // there is one.
    if (!defaults.object(kShareKey)) return true;
    return defaults.boolean(kShareKey);
}
}  // namespace PrivacyPreferences

namespace DemoMode {
std::optional<Point> pluginWindowOrigin(const Defaults& defaults) {
    if (!defaults.boolean(kEnabledKey)) return std::nullopt;
    auto v = defaults.object(kOriginKey);
    if (!v || !v->is_array() || v->size() != 2) return std::nullopt;
    // Each element is proved a number before it is converted: [12, 40] gives the point (12, 40),
    // [12, "40"] gives nothing.
    for (const auto& e : *v)
        if (!e.is_number() || !std::isfinite(e.get<double>())) return std::nullopt;
    return Point{(*v)[0].get<double>(), (*v)[1].get<double>()};
}
}  // namespace DemoMode

}  // namespace velmora
