/*
 * Writes one plug-in parameter and decides beforehand whether the write may go ahead. The call
 * passes the repeat limit, slot resolution and the guards on unread plug-ins, occupied EQ bands
 * and opaque labels before the inspector touches a control. After a verified write the value is
 * read back, and the success message is extended with notes on twin plug-ins, the real direction
 * of a dB move and bypass. Band offers, placed bands and the turn counter are shared through
 * state_, so an answer can depend on earlier calls.
 */
#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <variant>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/Difference.hpp"
#include "base/Text.hpp"
#include "chat/ActionResult.hpp"
#include "chat/ChatToolExecutor.hpp"
#include "chat/ParameterWriteGuards.hpp"
#include "chat/PluginSlotResolver.hpp"
#include "conversation/ToolExecution.hpp"
#include "kernel/DisplayValue.hpp"
#include "kernel/NumberText.hpp"
#include "kernel/RawValue.hpp"
#include "logic/MixerSessionEnd.hpp"
#include "plugins/PluginInspector.hpp"
#include "plugins/PluginReadResult.hpp"

namespace velmora {

using json::Json;

namespace {

constexpr const char* kSingleTool = "set_plugin_parameter";

// Ranks start at 1. Past the sixth the result is null, and twinNote then writes "#7" and so on, so
// a caller must test the pointer.
const char* ordinal(std::size_t rank) {
    static const char* const names[] = {"1st", "2nd", "3rd", "4th", "5th", "6th"};
    return rank >= 1 && rank <= 6 ? names[rank - 1] : nullptr;
}

// A decimal text as the arrow of a write message shows it ("-1.05") in billionths, exactly as written
// (digits past the ninth after the point are dropped); nothing for a number too large to hold.
std::optional<long long> billionths(const std::string& number) {
    std::size_t i = 0;
    const bool negative = !number.empty() && number[0] == '-';
    if (!number.empty() && (number[0] == '-' || number[0] == '+')) i = 1;
    long long whole = 0;
    int wholeDigits = 0;
    for (; i < number.size() && std::isdigit(static_cast<unsigned char>(number[i])); ++i) {
        // Nine whole digits keep the scaled value below 10^18, which a long long holds, and the
        // difference of two such values still fits. Leading zeros count towards the nine.
        if (++wholeDigits > 9) return std::nullopt;
        whole = whole * 10 + (number[i] - '0');
    }
    long long fraction = 0;
    int fractionDigits = 0;
    if (i < number.size() && number[i] == '.')
        for (++i; i < number.size() && std::isdigit(static_cast<unsigned char>(number[i])); ++i)
            if (fractionDigits < 9) {
                fraction = fraction * 10 + (number[i] - '0');
                ++fractionDigits;
            }
    // The whole text must have been consumed and must have a digit before the point: "5." passes,
    // while ".5" and "5 dB" do not.
    if (i != number.size() || wholeDigits == 0) return std::nullopt;
    // Pads the fraction to nine places so that its digits get their true weight. For "-1.05" the
    // fraction is 5 after two digits, seven more zeros make it 50000000, and the result is
    // -1050000000.
    for (; fractionDigits < 9; ++fractionDigits) fraction *= 10;
    const long long value = whole * 1000000000LL + fraction;
    return negative ? -value : value;
}

// A frequency asked for ("2 kHz", "250 Hz", "1000"); nothing for another unit or no number.
std::optional<double> askedFrequency(const std::string& value) {
    auto v = DisplayValue::parse(value);
    if (!v || !std::isfinite(v->number)) return std::nullopt;
    // A number without a unit is taken as hertz. Any unit other than "Hz" after parsing gives
    // nothing, so such an entry is not judged as a band move.
    if (v->unit && *v->unit != "Hz") return std::nullopt;
    return v->number;
}

std::optional<double> displayNumber(const std::optional<std::string>& display) {
    if (!display) return std::nullopt;
    auto v = DisplayValue::parse(*display);
    if (!v || !std::isfinite(v->number)) return std::nullopt;
    return v->number;
}

}  // namespace

// Tells apart plug-ins of the same name on one track. With Compressor, EQ, Compressor and the last
// one written, positions are 0 and 2 and the rank is 2, so the note reads "slot 2, the 2nd of 2
// Compressor plugins on this track (slots 0, 2)".
std::string ChatToolExecutor::twinNote(const PluginSlot& slot, const std::vector<PluginSlot>& chain) {
    std::vector<std::size_t> positions;
    std::size_t rank = 0;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        if (chain[i].name != slot.name) continue;
        positions.push_back(i);
        // The name is shared, so only the element identifies the written slot. The rank is the
        // count of twins found so far, this one included.
        if (chain[i].element == slot.element) rank = positions.size();
    }
    // No note when the name is unique, or when the slot's element is not in this chain and its
    // place is unknown.
    if (positions.size() < 2 || rank == 0) return "";
    std::vector<std::string> listed;
    for (auto p : positions) listed.push_back(std::to_string(p));
    const char* word = ordinal(rank);
    return " [slot " + std::to_string(positions[rank - 1]) + ", the " +
           (word ? std::string(word) : "#" + std::to_string(rank)) + " of " +
           std::to_string(positions.size()) + " " + slot.name + " plugins on this track (slots " +
           text::join(listed, ", ") + "); say which one you changed]";
}

std::string ChatToolExecutor::bypassedNote(const PluginSlot& slot) {
    if (!slot.bypassed) return "";
    return " NOTE: " + slot.name +
           " is BYPASSED, so none of this is audible yet. If the move is meant to be heard, turn it on with "
           "set_plugin_bypass in this same round, before any listen.";
}

namespace {
// Built as the program starts: RE2 does not survive memory running out while it builds a pattern.
const RE2 kAskedDecimal(R"([-+]?(\d+(\.\d*)?|\.\d+))");
// Captures the two figures around the arrow, both of which must be in dB. The signs belong to the
// captures, which billionths and parseDouble both accept.
const RE2 kMovedArrow(R"(([-+]?\d+(?:\.\d+)?)\s*dB\s*\x{2192}\s*([-+]?\d+(?:\.\d+)?)\s*dB)");
}  // namespace

// Warns when the sign of the request and the direction of the move disagree, because the written
// figure is a total and not a step. Asking for "-3 dB" on a band at -5 dB ends at -3 dB: the move
// is +2, so the note speaks of a lift of 2.0 dB and suggests -8.0 dB for a further cut.
std::string ChatToolExecutor::directionNote(const std::string& parameter, const std::string& requested,
                                            const std::string& message) {
    // For controls with these words in their names the figure is a level or a span, so a minus
    // sign does not mean a cut.
    const std::string lower = text::lowercase(parameter);
    for (const char* skip : {"threshold", "knee", "range", "ceiling"})
        if (text::contains(lower, skip)) return "";
    // The ask must be one plain decimal figure in dB ("-3 dB", "+2.5dB"): a range or a worded value
    // says nothing about the sign of the move.
    const std::string asked = text::lowercase(text::trim(NumberText::normalized(requested)));
    if (!text::endsWith(asked, "db")) return "";
    const std::string figure = text::trim(asked.substr(0, asked.size() - 2));
    if (!RE2::FullMatch(figure, kAskedDecimal)) return "";
    // Zero has no direction to compare with the move, so it gets no note.
    auto r = text::parseDouble(figure);
    if (!r || !std::isfinite(*r) || *r == 0) return "";
    std::string beforeText, afterText;
    // The move is taken from the first arrow in the write's own message. A message without a dB
    // pair around an arrow gives no note.
    if (!RE2::PartialMatch(NumberText::normalized(message), kMovedArrow, &beforeText, &afterText)) return "";
    auto before = text::parseDouble(beforeText), after = text::parseDouble(afterText);
    auto exactBefore = billionths(beforeText), exactAfter = billionths(afterText);
    if (!before || !after || !exactBefore || !exactAfter) return "";
    // The rounded doubles serve only the wording; whether a note is due is decided on the exact
    // billionths below.
    const double d = *after - *before, R = *r;
    // The 0.05 dB limit is compared on the texts' own decimals: in binary 1.05 - 1.00 exceeds 0.05.
    constexpr long long kLimit = 50000000;  // 0.05 in billionths
    const long long exactD = *exactAfter - *exactBefore;
    if (R < 0 && exactD > kLimit)
        return fmt::format(
            " NOTE: that is a LIFT of {:.1f} dB, not a cut \u2014 this band was already at {:.1f} dB. If you "
            "meant to "
            "cut FURTHER, write the total (e.g. {:.1f} dB).",
            d, *before, *before + R);
    // The mirror case: "+3 dB" on a band at 5 dB moves it by -2, so the note speaks of a reduction
    // of 2.0 dB and suggests 8.0 dB.
    if (R > 0 && exactD < -kLimit)
        return fmt::format(
            " NOTE: that is a REDUCTION of {:.1f} dB, not a boost \u2014 this band was already at {:.1f} dB. "
            "If you "
            "meant to boost FURTHER, write the total (e.g. {:.1f} dB).",
            -d, *before, *before + R);
    return "";
}

// Returns a refusal text for each band whose frequency move would wipe out a setting in use; an
// empty map lets the write go on. The refusal is an offer as well: it is stored with the current
// turn, and the same request in a later turn passes.
std::map<std::string, std::string> ChatToolExecutor::eqBandRetargetRefusals(
    const PluginSlot& slot, const AXElement& mainWindow, const std::string& trackName,
    const std::string& trackArgument, const std::vector<std::pair<std::string, std::string>>& entries) {
    std::map<std::string, std::string> refusals;
    const std::string slotLower = text::lowercase(slot.name);
    if (!text::startsWith(slotLower, "channel eq") && !text::startsWith(slotLower, "linear")) return refusals;
    struct Asked {
        std::string band;
        double hz;
    };
    std::vector<Asked> asked;
    for (const auto& [name, value] : entries) {
        if (!text::endsWith(name, " Frequency")) continue;
        // Trimmed as the writer trims the labels it finds, so " Band 3 Frequency" is judged as Band 3.
        const std::string band = text::trim(name.substr(0, name.size() - std::string(" Frequency").size()));
        // Cut filters are left out because the test for a band in use rests on a gain, which such
        // a filter does not have.
        if (text::endsWith(band, "Cut")) continue;
        if (auto hz = askedFrequency(value)) asked.push_back({band, *hz});
    }
    // Reading the plug-in comes after the cheap tests, so an entry list without a band frequency
    // costs no read. Without an inspector or a successful read there is nothing to judge by, and
    // no refusal is made.
    if (asked.empty() || !readTools.pluginInspector) return refusals;
    auto read = readTools.pluginInspector->readPlugin(slot, mainWindow, trackName);
    if (!read) return refusals;
    auto shown = [&](const std::string& label) -> std::optional<std::string> {
        for (const auto& p : read->parameters)
            if (p.def.label == label) return p.currentDisplay;
        return std::nullopt;
    };
    // Only the band's own switch, labelled with the band's name, tells that it is on.
    auto bandOn = [&](const std::string& band) {
        // A band whose switch is missing from the reading gives an empty text and counts as off.
        const std::string v = text::lowercase(shown(band).value_or(""));
        return v == "on" || v == "1" || v == "true";
    };
    // EQ bands sorted low to high, skipping low/high cut filters.
    std::vector<std::string> bands;
    for (const auto& p : read->parameters)
        if (auto band = ParameterWriteGuards::eqBand(p.def.label);
            band && !text::endsWith(*band, "Cut") &&
            std::find(bands.begin(), bands.end(), *band) == bands.end())
            bands.push_back(*band);
    std::sort(bands.begin(), bands.end());
    for (const auto& a : asked) {
        if (!bandOn(a.band)) continue;
        auto gain = displayNumber(shown(a.band + " Gain"));
        auto frequency = displayNumber(shown(a.band + " Frequency"));
        // A band is in use only if its gain is at least 1 dB either way and its frequency is known
        // and positive. Written as !(x > 0), the last test also holds for a value that cannot be
        // compared.
        if (!gain || std::fabs(*gain) < 1 || !frequency || !(*frequency > 0)) continue;
        // A shift of up to 20 percent counts as fine tuning of the same move. For a band at 1000
        // Hz the limit is 200 Hz, so 1150 Hz passes and 2000 Hz is examined further.
        if (difference::atMost(a.hz, *frequency, 0.2 * *frequency)) continue;
        bool takenOut = false;
        // Looks through the same batch for an entry that gives up the old move, either a gain
        // within 0.5 dB of zero or the band's switch turned off. The order of entries does not
        // matter. The single-parameter tool passes one frequency entry, so nothing can take the
        // band out there.
        for (const auto& [entryName, value] : entries) {
            // Names trimmed as the band is, so " Band 3 Gain" takes out the move of " Band 3 Frequency".
            const std::string name = text::trim(entryName);
            if (name == a.band + " Gain")
                if (auto g = DisplayValue::parse(value); g && std::fabs(g->number) < 0.5) takenOut = true;
            if (name == a.band) {
                // Taken as written: " off" does not take the band out.
                const std::string v = text::lowercase(value);
                takenOut |= v == "off" || v == "0" || v == "false";
            }
        }
        if (takenOut) continue;
        // Kept under the model's own words for the track: the offer stands for the call it refused.
        const std::string offerKey = ParameterWriteGuards::bandKey(trackArgument, slot.name, a.band);
        // Only an offer from an earlier turn lifts the refusal. Repeating the call within the same
        // turn is refused again, which leaves the user a chance to answer in between.
        if (auto offered = state_.eqBandOffers.find(offerKey);
            offered != state_.eqBandOffers.end() && offered->second < state_.turnCounter)
            continue;
        state_.eqBandOffers[offerKey] = state_.turnCounter;
        std::vector<std::string> free;
        for (const auto& b : bands) {
            auto g = displayNumber(shown(b + " Gain"));
            // Free means off, without a readable gain, or below the same 1 dB that marks a band as
            // in use, so the band being refused cannot appear in its own list.
            if (!bandOn(b) || !g || std::fabs(*g) < 1) free.push_back(b);
        }
        const std::string freeList = free.empty() ? "no band is free; ask the user which move to give up"
                                                  : "free: " + text::join(free, ", ");
        // Keyed by band because the text promises that nothing on the band was changed; a caller
        // with several entries has to hold back the others for this band too.
        refusals[a.band] =
            a.band + " on " + slot.name + " is in use (" + shown(a.band + " Gain").value_or("?") + " at " +
            shown(a.band + " Frequency").value_or("?") + "); moving it to " + fmt::format("{:.0f}", a.hz) +
            " Hz would erase that move, so nothing on " + a.band +
            " was changed. Use a free band for the new move (" + freeList +
            "). If the approved plan REPLACES this move (takes this boost or cut out and puts something "
            "else in), do both halves now: set " +
            a.band +
            " Gain to 0 dB to take the old move out, and put the new move on a free band. If the user asked "
            "to move THIS band, say what it holds and call again next turn.";
    }
    return refusals;
}

// Each refusal up to the missing inspector returns before writeParameter, so those answers leave
// the plug-in's value as it was. Later failures come from the write itself or from the plug-in
// putting the value back.
AgentToolOutputPayload ChatToolExecutor::executeSetPluginParameter(const std::string& callID,
                                                                   std::string_view argumentsJSON,
                                                                   const std::string& threadID,
                                                                   std::vector<ToolExecution>& toolsUsed) {
    auto fail = [&](const std::string& message, const std::optional<std::string>& guard = std::nullopt) {
        return makeToolError(callID, kSingleTool, message, guard, toolsUsed);
    };
    auto args = parseArgs(argumentsJSON);
    auto trackArg = args ? textArgument(*args, "track_name") : std::nullopt;
    auto parameter = args ? textArgument(*args, "parameter_name") : std::nullopt;
    auto value = args ? textArgument(*args, "value") : std::nullopt;
    if (!trackArg || !parameter || !value)
        return fail(
            "Missing parameters. Need: track_name, plugin_name or plugin_index, parameter_name, value.");

    const std::string pluginLabel = textArgument(*args, "plugin_name").value_or("plugin");
    // This index serves only the guard key; the slot is chosen from the original arguments by
    // PluginSlotResolver. It stays at -1 when no number was given or the number cannot be
    // converted.
    std::int64_t pluginIndex = -1;
    if (auto index = args->find("plugin_index"); index != args->end() && index->is_number())
        if (auto truncated = raw::truncated(index->get<double>())) pluginIndex = *truncated;
    const std::string pluginKey = ParameterWriteGuards::pluginKey(pluginLabel, pluginIndex);
    const std::string controlKey = ParameterWriteGuards::controlKey(*trackArg, pluginKey, *parameter);
    // Checked before the track is located, so a call over the limit costs no work in Logic. The
    // key uses the track as the caller wrote it, and recordParameterAdjustment must get the same
    // key after a success.
    if (auto n = ParameterWriteGuards::runaway(state_, threadID, controlKey))
        return fail(ParameterWriteGuards::runawayText(*n, *parameter, pluginLabel, *trackArg), "param_cap");

    auto& logic = s_.logicInspector;
    auto located = locateTrackSlots(*trackArg);
    if (!located) return makeTrackSelectionError(callID, kSingleTool, *trackArg, toolsUsed);
    // Lives until the method returns, so its destructor runs after the write and the read-back,
    // and also on the refusals below.
    MixerSessionEnd sessionEnd{logic, located->openedMixerSession};

    auto resolved = PluginSlotResolver::resolve(*args, located->slots, located->trackName);
    if (auto* error = std::get_if<std::string>(&resolved)) return fail(*error);
    const PluginSlot slot = std::get<PluginSlot>(resolved);

    if (auto blind = blindWriteRejection(threadID, located->trackName, slot.name))
        return fail(*blind, "blind_write");
    auto retarget = eqBandRetargetRefusals(slot, located->mainWindow, located->trackName, *trackArg,
                                           {{*parameter, *value}});
    // One entry was passed, so the map holds at most one refusal and its first element is the
    // right one.
    if (!retarget.empty()) return fail(retarget.begin()->second, "band_retarget");
    const auto band = ParameterWriteGuards::eqBand(*parameter);
    // Built from the located track's name, unlike the key of a band offer, which uses the caller's
    // wording. Different ways of addressing a track thus lead to the same record of placed bands.
    const std::string bandKey =
        band ? ParameterWriteGuards::bandKey(located->trackName, slot.name, *band) : std::string();
    // Judged before the write: a switch-off may be refused depending on the stored state, while
    // other band writes skip this test.
    const bool switchOff = band && ParameterWriteGuards::isBandOffWrite(*parameter, *value);
    if (switchOff && ParameterWriteGuards::refuseBandOff(state_, bandKey, located->trackName, slot.name))
        return fail(ParameterWriteGuards::bandNotOursText(*band, slot.name), "band_not_ours");
    if (ParameterWriteGuards::isOpaqueParameterLabel(*parameter, slot.name))
        return fail(ParameterWriteGuards::opaqueRefusal(*parameter, slot.name));

    if (!readTools.pluginInspector)
        return fail("The plug-in inspector is not available, so " + *parameter + " could not be written.");
    PluginInspector& plugins = *readTools.pluginInspector;
    const PluginWriteResult result = plugins.writeParameter(slot, located->mainWindow, *parameter, *value);
    if (result.success) {
        // A switch-off does not count as placing a band, so it leaves the set alone. Later
        // switch-off requests are checked with the same kind of key.
        if (band && !switchOff) state_.bandsPlacedByUs.insert(bandKey);
        // A verified write is not yet a success, since a plug-in can restore its old value
        // afterwards. Such a call is reported as failed and is not recorded as an adjustment.
        auto back = plugins.reverted({{*parameter, *value}}, slot, located->mainWindow);
        if (!back.empty())
            return fail(
                slot.name + " on " + located->trackName + ": " + *parameter + " was set to " + *value +
                " and verified, then the plugin put it back; it now reads '" + back.front().nowReads +
                "'. This plugin does not hold that value from here. Tell the user the exact setting to "
                "choose on the plugin themselves, and do not report it as done.");
        // The direction note needs the raw result message, because that holds the arrow with the
        // values before and after. The three notes are empty when they do not apply.
        const std::string message = slot.name + twinNote(slot, located->slots) + " on " + located->trackName +
                                    ": " + result.message +
                                    directionNote(*parameter, *value, result.message) + bypassedNote(slot);
        toolsUsed.push_back({kSingleTool, message, true, callID});
        recordParameterAdjustment(threadID, controlKey, *value);
        return makeToolOutput(callID, ActionResult{"ok", message});
    }
    // A failure with structured details is answered with its fields instead of a plain text, so
    // the caller can act on them.
    if (result.error) {
        Json out = Json::object();
        out["track_name"] = located->trackName;
        out["plugin_name"] = slot.name;
        out["parameter_name"] = *parameter;
        const Json fields = result.error->toolOutputFields();
        for (const auto& [key, field] : fields.items()) {
            // A null field removes the key, which lets the error drop even the track, plug-in or
            // parameter name set above; any other value replaces what is there.
            if (field.is_null())
                out.erase(key);
            else
                out[key] = field;
        }
        // Set after the merge, so this message stands even if the error's own fields include one.
        out["message"] = result.message;
        toolsUsed.push_back({kSingleTool, result.message, false, callID});
        return makeToolOutputFromJson(callID, out);
    }
    return fail(result.message);
}

}  // namespace velmora
