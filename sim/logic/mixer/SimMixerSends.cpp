/*
 * Changes the levels of mixer send knobs, either from a written attribute value or by relative
 * steps. Both routes turn a node key into a track and bus, store decibels in that track's sendDb
 * and refresh; the written route also keeps a running peak for the knob.
 */
#include <algorithm>
#include <cmath>

#include "base/Text.hpp"
#include "sim/logic/SimLogic.hpp"
#include "sim/logic/controls/SendKnobLaw.hpp"
#include "sim/logic/mixer/SimMixer.hpp"

namespace velmora::sim {

namespace {

// "mixer/strip/<track id>/sendknob/<bus>" → (track id, bus).
std::optional<std::pair<int, int>> sendKnobOfKey(const std::string& key) {
    if (!text::startsWith(key, "mixer/strip/")) return std::nullopt;
    auto parts = text::split(key.substr(12), "/");
    if (parts.size() != 3 || parts[1] != "sendknob") return std::nullopt;
    auto id = text::parseInteger(parts[0]);
    auto bus = text::parseInteger(parts[2]);
    // The bounds are checked before the casts to int. "mixer/strip/4/sendknob/2" gives (4, 2),
    // while a bus of 0 gives nothing.
    if (!id || !bus || *id <= 0 || *id > 1'000'000 || *bus <= 0 || *bus > 999) return std::nullopt;
    return std::make_pair(static_cast<int>(*id), static_cast<int>(*bus));
}

}  // namespace

std::optional<AXError> SimMixer::writeSendKnob(const std::string& key, const std::string& attribute,
                                               const AXValue& value) {
    auto knob = sendKnobOfKey(key);
    if (!knob) return std::nullopt;
    if (attribute != "AXValue") return AXError::AttributeUnsupported;
    const double* raw = value.number();
    // NaN would pass through the clamp below and has no integer value, so it is refused here with
    // the infinities.
    if (!raw || !std::isfinite(*raw)) return AXError::IllegalArgument;
    SimTrack* track = logic_.project().track(knob->first);
    if (!track) return AXError::InvalidUIElement;
    // Logic holds whole raw positions within the knob's range.
    const auto position =
        static_cast<std::int64_t>(std::clamp(*raw, 0.0, static_cast<double>(SendKnobLaw::kMax)));
    const double db = SendKnobLaw::dbForRaw(position);
    track->sendDb[knob->second] = db;
    // The first write seeds the peak with its own level; starting from 0 would hide a peak below 0
    // dB.
    auto peak = sendPeaks_.try_emplace(*knob, db).first;
    peak->second = std::max(peak->second, db);
    logic_.refresh();
    return AXError::Success;
}

void SimMixer::nudgeSendKnob(const std::string& key, int steps) {
    auto knob = sendKnobOfKey(key);
    if (!knob) return;
    SimTrack* track = logic_.project().track(knob->first);
    if (!track) return;
    // One step is a tenth of a decibel, as the knob's display moves.
    double db = sendLevelDb(track->id, knob->second);
    // A non-finite level cannot be stepped: going up starts at -96, so one step gives -95.9, and
    // going down leaves it unchanged.
    if (!std::isfinite(db)) db = steps > 0 ? -96.0 : db;
    if (std::isfinite(db)) db = std::min(SendKnobLaw::kTopDb, db + 0.1 * steps);
    track->sendDb[knob->second] = db;
    logic_.refresh();
}

}  // namespace velmora::sim
