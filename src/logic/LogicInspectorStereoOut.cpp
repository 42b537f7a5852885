/*
 * Puts the Velmora plug-in on Logic's output channel by driving the interface: show the output
 * track, settle on its name, select it, confirm that the selected strip is the output, then add
 * the plug-in and look for it. The order matters, since nothing is added until the selected track
 * has been confirmed. A step that fails ends the call with a message for the user.
 */
#include <algorithm>

#include "logic/LogicInspector.hpp"
#include "support/CompanionPluginNames.hpp"

namespace velmora {

LogicInspector::InstallOnMasterResult LogicInspector::installVelmoraOnStereoOut() {
    const json::Json shown = ensureMasterArrangeTrack();
    if (shown.contains("error")) {
        const std::string error =
            shown["error"].is_string() ? shown["error"].get<std::string>() : std::string();
        return {false, "Couldn't show the Stereo Out track: " + error, false};
    }
    std::string outputName;
    if (shown.contains("arrange_track_name") && shown["arrange_track_name"].is_string())
        outputName = shown["arrange_track_name"].get<std::string>();
    // Without a name in the reply, the open window supplies one; with no window either, the last
    // remembered name is used.
    if (outputName.empty()) {
        if (auto window = findMainWindow()) {
            outputName = outputTrackName(*window);
        } else {
            outputName = lastOutputName ? lastOutputName->second : std::string("Stereo Out");
        }
    }

    auto selected = selectTrack(outputName);
    if (!selected)
        return {false, "Couldn't select the " + outputName + " track. Click it in Logic and try again.",
                false};
    const AXElement window = selected->mainWindow;
    ensureInspectorOpen(window);
    // The name comparison comes first because the strip check may have to wait for the Inspector.
    const bool isOutput =
        sameTrackName(selected->header.name, outputTrackName(window)) || selectedStripIsOutput(window);
    if (!isOutput)
        return {
            false,
            "Couldn't confirm which track is the output. Click the Stereo Out track in Logic and try again.",
            false};

    auto holdsCompanion = [](const std::vector<PluginSlot>& chain) {
        return std::any_of(chain.begin(), chain.end(),
                           [](const PluginSlot& s) { return isVelmoraSlot(s.name); });
    };
    // Checked before adding, so a repeated call leaves the chain as it is.
    if (holdsCompanion(findTrackPluginSlots(window)))
        return {true, "Velmora is already on Stereo Out.", true};

    auto added = addPlugin(window, CompanionPluginNames::kOneWordName, -1, false, false);
    if (!added.success) return {false, "Couldn't add it automatically: " + added.message, false};
    // A reported success is not proof: the slot must also appear when the chain is read again.
    s_.clock.sleepSeconds(0.5);
    if (holdsCompanion(findTrackPluginSlotsSettled(window, 2.0)))
        return {true, "Velmora is on your Stereo Out. Press play and I'll start hearing the mix.", false};
    return {false,
            "The add reported success but the slot didn't show up. Check the Stereo Out chain in Logic.",
            false};
}

}  // namespace velmora
