/*
 * Decides whether a model's write to a plug-in control is held back, and words the refusal. Label
 * checks work on the text alone, while runaway and refuseBandOff look up keys in the executor
 * state passed in. runaway only reads that state; refuseBandOff also records its refusal, which is
 * what lets a repeated call through. The keys join lower-cased parts with "|", so whoever fills
 * the state has to build them the same way.
 */
#include "chat/ParameterWriteGuards.hpp"

#include <re2/re2.h>

#include "base/Text.hpp"

namespace velmora {

std::string ParameterWriteGuards::pluginKey(const std::string& pluginLabel, std::int64_t pluginIndex) {
    return pluginLabel + ":" + std::to_string(pluginIndex);
}

std::string ParameterWriteGuards::bandKey(const std::string& trackName, const std::string& slotName,
                                          const std::string& band) {
    // No slot index goes in, so two plug-ins with the same slot name on one track share their band
    // keys.
    return text::lowercase(trackName) + "|" + text::lowercase(slotName) + "|" + text::lowercase(band);
}

std::string ParameterWriteGuards::controlKey(const std::string& trackArg, const std::string& pluginKey,
                                             const std::string& parameter) {
    // The plug-in key carries the index, as in "bass|channel eq:2|band 3 gain", so writes asked
    // for under another index are counted apart.
    return text::lowercase(trackArg) + "|" + text::lowercase(pluginKey) + "|" + text::lowercase(parameter);
}

namespace {
// Built as the program starts: RE2 does not survive memory running out while it builds a pattern.
const RE2 kBandLabel(R"(^(band|peak|low shelf|high shelf|low cut|high cut)\s*\d*$)");
}  // namespace

// Strips at most one known suffix, then requires the whole remainder to look like a band. "Low Cut
// Slope" gives "Low Cut", while "Output Gain" leaves "Output" and gives nothing. Matching is done
// on a lower-cased copy; the returned name keeps the label's own case.
std::optional<std::string> ParameterWriteGuards::eqBand(std::string_view label) {
    std::string name = text::trimSpaces(label);
    for (const char* suffix : {" Frequency", " Gain", " Q", " Used", " On", " Enabled", " Active", " Slope",
                               " Shape", " Dynamic Range", " Threshold"})
        if (text::endsWith(name, suffix)) {
            name = text::trimSpaces(name.substr(0, name.size() - std::string_view(suffix).size()));
            break;
        }
    if (!RE2::FullMatch(text::lowercase(name), kBandLabel)) return std::nullopt;
    return name;
}

bool ParameterWriteGuards::isBandOffWrite(std::string_view label, std::string_view value) {
    const auto v = text::lowercase(text::trimSpaces(value));
    // The whole value has to be one of these words, so "0 dB" is not an off value.
    if (v != "off" && v != "0" && v != "false" && v != "no" && v != "disabled" && v != "unused") return false;
    const auto l = text::trimSpaces(label);
    for (const char* suffix : {" Used", " On", " Enabled", " Active"})
        if (text::endsWith(l, suffix)) return true;
    // True when the label is the bare band name. "Band 3" set to "off" counts, but "Band 3 Gain"
    // set to "0" does not, because eqBand shortens it to "Band 3" and the two differ. A label that
    // is no band yields nothing, which never equals l.
    return eqBand(l) == l;
}

namespace {
// Built as the program starts: RE2 does not survive memory running out while it builds a pattern.
const RE2 kGenericLabel(R"((?i)^(Param|Parameter|Knob|Slider|Control|Ctrl|Value|CC)\s*\d+$)");
const RE2 kShortFormLabel(R"((?i)^P\d+$)");
// The word boundaries keep names such as "FreqShift" from passing as an equaliser merely because
// they contain "eq".
const RE2 kEqualiserName(R"((?i)\bEQ\b|equal)");
const RE2 kBareNumberLabel(R"(^\d+$)");
}  // namespace

bool ParameterWriteGuards::isOpaqueParameterLabel(std::string_view label, std::string_view plugin) {
    const auto l = text::trimSpaces(label);
    // An empty label is not treated as opaque, so this guard does not stop it.
    if (l.empty()) return false;
    if (RE2::FullMatch(l, kGenericLabel) || RE2::FullMatch(l, kShortFormLabel)) return true;
    // A bare "7" is opaque on a compressor but accepted when the plug-in's name marks it as an
    // equaliser.
    return !RE2::PartialMatch(std::string(plugin), kEqualiserName) && RE2::FullMatch(l, kBareNumberLabel);
}

std::optional<std::size_t> ParameterWriteGuards::runaway(const ChatToolExecutorState& state,
                                                         const std::string& threadID,
                                                         const std::string& controlKey) {
    // Looks up thread, then control, with find, so asking never adds an entry. The caller has to
    // record the values; nothing is counted here.
    auto thread = state.paramAdjustmentsThisTurn.find(threadID);
    if (thread == state.paramAdjustmentsThisTurn.end()) return std::nullopt;
    auto values = thread->second.find(controlKey);
    // Up to five recorded values let the write pass. With six on record, the write being asked
    // about would be the seventh, and the count is returned.
    if (values == thread->second.end() || values->second.size() < 6) return std::nullopt;
    return values->second.size();
}

std::string ParameterWriteGuards::runawayText(std::size_t n, const std::string& parameter,
                                              const std::string& pluginLabel, const std::string& trackArg) {
    return "Skipped " + parameter + " on '" + pluginLabel + "' on '" + trackArg + "' \u2014 " +
           std::to_string(n) +
           " writes to this one control this turn is a runaway. Stop, report what each value did, and ask "
           "the user.";
}

// Call this once per attempted write: a true result also stores the refusal, so a second call for
// the same write in that turn returns false.
bool ParameterWriteGuards::refuseBandOff(ChatToolExecutorState& state, const std::string& bandKey,
                                         const std::string& trackName, const std::string& slotName) {
    if (state.bandsPlacedByUs.count(bandKey)) return false;
    // This key has track and slot but no band, so a plug-in the model inserted is exempt for all
    // its bands.
    if (state.pluginsAddedByUs.count(text::lowercase(trackName) + "|" + text::lowercase(slotName)))
        return false;
    auto refused = state.userBandOffRefusals.find(bandKey);
    // A refusal stored in turn 4 lets the same band through for the rest of turn 4. In turn 5 the
    // stored 4 no longer matches, so the write is refused again and the entry becomes 5.
    if (refused != state.userBandOffRefusals.end() && refused->second == state.turnCounter) return false;
    state.userBandOffRefusals[bandKey] = state.turnCounter;
    return true;
}

std::string ParameterWriteGuards::bandNotOursText(const std::string& band, const std::string& slotName) {
    // The invitation to call again relies on refuseBandOff letting the repeat through, which it
    // does within the same turn only.
    return band + " on " + slotName +
           " was NOT placed by Velmora in this conversation; it is the user's own band, and switching it off "
           "erases "
           "their move. Nothing was changed. Only if the user asked for exactly this band to go: call again "
           "with the "
           "same write and say in the reply that it was their band.";
}

std::string ParameterWriteGuards::opaqueBatchLine(const std::string& parameter) {
    return parameter +
           ": looks like an opaque numeric slot (this plugin doesn't expose named controls) \u2014 refusing "
           "to write "
           "blindly.";
}

std::string ParameterWriteGuards::opaqueRefusal(const std::string& parameter, const std::string& slotName) {
    return "'" + parameter + "' on '" + slotName +
           "' looks like a generic numeric slot, not a named control. This plugin doesn't expose named "
           "parameters, "
           "so writing to it would be a blind guess. If the user knows exactly which numbered knob they want "
           "nudged, "
           "they can say so explicitly; otherwise hand this move to the user to make in the plugin's own "
           "window. "
           "Never suggest a different plugin.";
}

}  // namespace velmora
