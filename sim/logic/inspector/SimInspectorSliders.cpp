/*
 * Answers reads and writes of the selected strip's fader, level readout and pan knob from slider
 * models kept per track id. A read looks up the current selection, so the same three nodes speak
 * for whichever track is selected. A write goes to the model first, and the value the model then
 * holds is copied to the project. Beside each model stands the project value it was last synced
 * with, which is how a change made elsewhere is noticed.
 */
#include "sim/logic/inspector/SimInspectorSliders.hpp"

#include "sim/logic/SimLogic.hpp"
#include "sim/logic/controls/ChannelLaws.hpp"
#include "sim/logic/inspector/SimInspector.hpp"

namespace velmora::sim {

namespace {
std::string controlKey(const std::string& which) {
    return SimInspector::stripKey("selected") + "/" + which;
}
}  // namespace

SimSlider& SimInspectorSliders::fader(int trackId) {
    const SimTrack* track = logic_.project().track(trackId);
    // The comparison uses the dB last synced, not one worked back from the slider, because a raw
    // step stands for a rounded level and need not give back the project's exact dB.
    auto it = faders_.find(trackId);
    if (it == faders_.end()) {
        auto slider =
            std::make_unique<SimSlider>("volume", "volume fader", channel::kFaderRange, channel::faderLaw());
        slider->value = channel::faderRawForDb(track ? track->volumeDb : 0.0);
        it = faders_.emplace(trackId, std::move(slider)).first;
        if (track) faderSyncedDb_[trackId] = track->volumeDb;
    } else if (track && faderSyncedDb_[trackId] != track->volumeDb) {
        // Changed elsewhere (the Mixer, a test): the fader follows.
        it->second->value = channel::faderRawForDb(track->volumeDb);
        faderSyncedDb_[trackId] = track->volumeDb;
    }
    // The settings are copied in on each access, so a change made through config() also reaches
    // sliders that already exist.
    it->second->writes = config_.faderWrites;
    it->second->displayLag = config_.faderDisplayLag;
    return *it->second;
}

SimSlider& SimInspectorSliders::pan(int trackId) {
    const SimTrack* track = logic_.project().track(trackId);
    auto it = pans_.find(trackId);
    if (it == pans_.end()) {
        auto slider = std::make_unique<SimSlider>("pan", "pan", channel::kPanRange, channel::panLaw());
        // Pan needs no law to convert it: the project's whole number is the raw value itself.
        slider->value = track ? track->pan : 0;
        it = pans_.emplace(trackId, std::move(slider)).first;
        if (track) panSynced_[trackId] = track->pan;
    } else if (track && panSynced_[trackId] != track->pan) {
        it->second->value = track->pan;
        panSynced_[trackId] = track->pan;
    }
    it->second->writes = config_.panWrites;
    return *it->second;
}

bool SimInspectorSliders::owns(const std::string& nodeKey) const {
    return nodeKey == controlKey("volume") || nodeKey == controlKey("pan") || nodeKey == controlKey("level");
}

std::string SimInspectorSliders::faderDisplay(int trackId) {
    return fader(trackId).displayText(logic_.clock().now());
}

std::optional<AXResult<AXValue>> SimInspectorSliders::readAttribute(SimNode& node,
                                                                    const std::string& attribute) {
    const int id = logic_.project().selectedTrackId;
    // Without a selected track there is no model to ask, and nullopt leaves the attribute
    // unanswered here.
    if (!logic_.project().track(id)) return std::nullopt;  // the output channel's own strip
    const auto now = logic_.clock().now();
    if (node.key == controlKey("level")) {
        if (attribute == "AXTitle") return AXResult<AXValue>{AXError::Success, AXValue(faderDisplay(id))};
        return std::nullopt;
    }
    // The level readout was dealt with above, so of the keys owns() accepts, what is not the fader
    // is the pan.
    SimSlider& slider = node.key == controlKey("volume") ? fader(id) : pan(id);
    if (attribute == "AXValue")
        return AXResult<AXValue>{AXError::Success, AXValue(static_cast<double>(slider.value))};
    if (attribute == "AXValueDescription")
        return AXResult<AXValue>{AXError::Success, AXValue(slider.displayText(now))};
    if (attribute == "AXMinValue")
        return AXResult<AXValue>{AXError::Success, AXValue(static_cast<double>(slider.range.lower))};
    if (attribute == "AXMaxValue")
        return AXResult<AXValue>{AXError::Success, AXValue(static_cast<double>(slider.range.upper))};
    return std::nullopt;
}

std::optional<AXError> SimInspectorSliders::writeAttribute(SimNode& node, const std::string& attribute,
                                                           const AXValue& value) {
    if (attribute != "AXValue" || node.key == controlKey("level")) return std::nullopt;
    const int id = logic_.project().selectedTrackId;
    SimTrack* track = logic_.project().track(id);
    if (!track) return AXError::CannotComplete;
    const bool isFader = node.key == controlKey("volume");
    SimSlider& slider = isFader ? fader(id) : pan(id);
    const AXError error = slider.write(value, logic_.clock().now());
    // A refused write returns here, before the project is touched.
    if (error != AXError::Success) return error;
    if (isFader) {
        // The level comes from the value the slider holds after the write, not from the one asked
        // for, so a write that was accepted but ignored does not reach the track.
        track->volumeDb = channel::faderDbForRaw(slider.value);
        // Recording the new level here keeps the next fader() call from taking it for an outside
        // change and setting the slider again.
        faderSyncedDb_[id] = track->volumeDb;
    } else {
        track->pan = static_cast<int>(slider.value);
        panSynced_[id] = track->pan;
    }
    logic_.refresh();
    return AXError::Success;
}

}  // namespace velmora::sim
