/*
 * Simulates the buttons that mute, solo and arm tracks. Mute and solo live in the project's tracks
 * and are flipped by `toggle`, while the armed state is kept here in `armed_`. Presses and keys
 * only schedule a change through `logic_.later`, so the call returns before the model has changed.
 * `decorateWindow` adds a record box to each track header it finds, showing the armed state at
 * that moment.
 */
#include "sim/logic/inspector/SimHeaderButtons.hpp"

#include "platform/KeyCodes.hpp"
#include "sim/logic/SimLogic.hpp"
#include "sim/logic/inspector/SimInspector.hpp"

namespace velmora::sim {

namespace {
bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool isHeaderButtonKey(const std::string& key) {
    // `rfind` with position 0 tests only the start of the key.
    return key.rfind("track/", 0) == 0 &&
           (endsWith(key, "/mute") || endsWith(key, "/solo") || endsWith(key, "/record"));
}

std::string stripButtonKey(const std::string& which) {
    return SimInspector::stripKey("selected") + "/" + which;
}
}  // namespace

int SimHeaderButtons::trackOfKey(const std::string& key) {
    if (!isHeaderButtonKey(key)) return 0;
    try {
        // Skips the six characters of "track/"; `stoi` then stops at the next slash, so
        // "track/12/solo" gives 12. Text without a leading number throws and ends up as 0, the
        // value for no track.
        return std::stoi(key.substr(6));
    } catch (...) {
        return 0;
    }
}

bool SimHeaderButtons::owns(const std::string& nodeKey) const {
    return isHeaderButtonKey(nodeKey) || nodeKey == stripButtonKey("mute") ||
           nodeKey == stripButtonKey("solo");
}

void SimHeaderButtons::decorateWindow(int windowId, NodeSpec& window) const {
    if (windowId != 0) return;
    // The record-enable button sits beside solo on every header.
    std::function<void(NodeSpec&)> visit = [&](NodeSpec& node) {
        if (node.key.rfind("track/", 0) == 0 && endsWith(node.key, "/header")) {
            // Cuts the seven characters of "/header", so "track/3/header" becomes "track/3" and
            // the new key "track/3/record".
            const std::string prefix = node.key.substr(0, node.key.size() - 7);
            const int id = trackOfKey(prefix + "/record");
            Rect f = makeRect(0, 0, 0, 0);
            // The button is placed relative to the header's position, or to the origin if the
            // header has no point there.
            if (auto it = node.attributes.find("AXPosition");
                it != node.attributes.end() && it->second.point())
                f.origin = *it->second.point();
            NodeSpec record(prefix + "/record", "AXCheckBox");
            record.set("AXDescription", "Record").set("AXValue", armed_.count(id) ? 1 : 0);
            record.frame(makeRect(f.minX() + 200, f.minY() + 10, 20, 20));
            record.actions = {"AXPress"};
            node.add(std::move(record));
            // Returning here keeps the walk out of the header's children, including the node just
            // added.
            return;
        }
        for (auto& child : node.children) visit(child);
    };
    visit(window);
}

std::optional<AXResult<AXValue>> SimHeaderButtons::readAttribute(SimNode& node,
                                                                 const std::string& attribute) {
    // A strip button's key gives id 0 here, so listing a track affects its header buttons but not
    // the strip.
    if (attribute == "AXValue" && config_.unreadableTracks.count(trackOfKey(node.key)))
        return AXResult<AXValue>::failure(AXError::CannotComplete);
    return std::nullopt;
}

std::optional<AXError> SimHeaderButtons::performAction(SimNode& node, const std::string& action) {
    if (action != "AXPress") return std::nullopt;
    if (const int id = trackOfKey(node.key); id != 0 && endsWith(node.key, "/record")) {
        logic_.later(config_.pressDelay, [this, id] {
            // `erase` returns 0 when the track was not armed, and only then is it inserted, so
            // each press flips the state.
            if (!armed_.erase(id)) armed_.insert(id);
        });
        return AXError::Success;
    }
    if (node.key == stripButtonKey("mute") || node.key == stripButtonKey("solo")) {
        // The press still reports Success, so a client can notice the lack of effect only by
        // looking at the state.
        if (config_.stripIgnoresPresses) return AXError::Success;
        // The selection is read at the time of the press, so selecting another track during the
        // delay does not redirect the toggle.
        const int id = logic_.project().selectedTrackId;
        const std::string which = endsWith(node.key, "/mute") ? "mute" : "solo";
        logic_.later(config_.pressDelay, [this, id, which] { toggle(id, which); });
        return AXError::Success;
    }
    // Presses on a header's own mute and solo boxes also end here, unhandled by this component.
    return std::nullopt;
}

bool SimHeaderButtons::handleEvent(const InputEvent& event) {
    constexpr std::uint64_t kModifiers =
        EventFlags::Command | EventFlags::Control | EventFlags::Option | EventFlags::Shift;
    // Combinations such as Command-S are not claimed, since they are different commands from the
    // plain key.
    if (event.type != EventType::KeyDown || (event.flags & kModifiers) != 0) return false;
    if (event.keyCode != keycode::M && event.keyCode != keycode::S) return false;
    // The key is still reported as handled, though nothing is scheduled.
    if (config_.ignoresKeys) return true;
    const int id = logic_.project().selectedTrackId;
    const std::string which = event.keyCode == keycode::M ? "mute" : "solo";
    logic_.later(config_.keyDelay, [this, id, which] { toggle(id, which); });
    return true;
}

void SimHeaderButtons::toggle(int trackId, const std::string& which) {
    SimTrack* track = logic_.project().track(trackId);
    // The change runs after a delay, so the track is looked up again by id and may no longer
    // exist.
    if (!track) return;
    if (which == "mute") {
        track->muted = !track->muted;
    } else {
        track->soloed = !track->soloed;
    }
}

}  // namespace velmora::sim
