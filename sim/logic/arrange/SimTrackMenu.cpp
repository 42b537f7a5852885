/*
 * Adds items to the Track menu and acts on their presses. Renaming is a small state machine: the
 * menu press starts it, the virtual clock decides when the field has focus, key events fill a
 * buffer, and only Return writes that buffer to the track. The output item changes the model after
 * a delay.
 */
#include "sim/logic/arrange/SimTrackMenu.hpp"

#include <algorithm>

#include "base/Text.hpp"
#include "platform/KeyCodes.hpp"
#include "sim/logic/SimLogic.hpp"
#include "sim/logic/controls/SimMenuBar.hpp"

namespace velmora::sim {

bool SimTrackMenu::owns(const std::string& nodeKey) const {
    return text::startsWith(nodeKey, "trackmenu/");
}

void SimTrackMenu::decorateMenuBar(NodeSpec& bar) const {
    NodeSpec* menu = SimMenuBar::menu(bar, "Track");
    if (!menu) return;
    const std::string language = logic_.state().menuLanguage();
    auto item = [&](const std::string& key, const std::string& english) {
        NodeSpec n(key, "AXMenuItem");
        n.set("AXTitle", SimMenuBar::logicText(english, language)).set("AXEnabled", true);
        n.actions = {"AXPress"};
        return n;
    };
    menu->add(item("trackmenu/new", "New Tracks\u2026"));
    if (!withoutOutputItem) menu->add(item("trackmenu/output", outputItemTitle()));
    menu->add(item("trackmenu/rename", "Rename Track"));
    // Keyed by index, so two items with the same title remain separate nodes.
    for (std::size_t i = 0; i < extraTitles.size(); ++i)
        menu->add(item("trackmenu/extra/" + std::to_string(i), extraTitles[i]));
}

// A rename under way must not carry over into the next launch and swallow its keys.
void SimTrackMenu::processEnded() {
    renaming_.reset();
}

std::string SimTrackMenu::outputItemTitle() const {
    if (masterTrackTitle) return "Master Track";
    for (const auto& t : logic_.project().tracks)
        if (t.kind == TrackKind::Output && t.inArrange) return "Hide Output Track";
    return "Show Output Track";
}

void SimTrackMenu::toggleOutputTrack() {
    SimProject& project = logic_.project();
    for (auto& t : project.tracks)
        if (t.kind == TrackKind::Output) {
            t.inArrange = !t.inArrange;
            logic_.refresh();
            return;
        }
    SimTrack output;
    output.id = 1;
    // The starting id 1 serves an empty project; otherwise the new id is one above the highest.
    for (const auto& t : project.tracks) output.id = std::max(output.id, t.id + 1);
    output.name = project.outputName;
    output.kind = TrackKind::Output;
    output.output = project.outputRouting;
    project.tracks.push_back(output);
    logic_.refresh();
}

bool SimTrackMenu::fieldFocused() const {
    // With a 120 ms delay, a command at 1000 ms gives the field focus from exactly 1120 ms on.
    return renaming_ && !focusStolen && !(logic_.clock().now() < renaming_->focusAt);
}

std::optional<AXResult<AXValue>> SimTrackMenu::readAttribute(SimNode& node, const std::string& attribute) {
    if (node.role() != "AXApplication" || attribute != "AXFocusedUIElement" || !renaming_)
        return std::nullopt;
    // Until the delay has passed, the tracks contents are reported as focused, so a client can
    // poll this attribute to learn when typing will reach the name.
    const std::string key = fieldFocused() ? "track/" + std::to_string(renaming_->trackId) + "/name"
                            : focusStolen  ? focusHolder
                                           : "main/tracks/contents";
    auto n = logic_.accessibility().nodeByKey(logic_.pid(), key);
    if (!n || !n->valid) return AXResult<AXValue>::failure(AXError::NoValue);
    return AXResult<AXValue>{AXError::Success, AXValue(logic_.accessibility().elementFor(n))};
}

std::optional<AXError> SimTrackMenu::performAction(SimNode& node, const std::string& action) {
    if (node.key == "trackmenu/rename" && action == "AXPress") {
        const int selected = logic_.project().selectedTrackId;
        // With no track selected the press still succeeds but starts nothing. A press during a
        // rename starts it afresh, dropping the typed text.
        if (selected != 0) renaming_ = Rename{selected, logic_.clock().now() + focusDelay, "", true};
        return AXError::Success;
    }
    if (node.key == "trackmenu/output" && action == "AXPress") {
        // `react` only guards against Logic being gone; this weak pointer covers the menu itself.
        std::weak_ptr<bool> alive = alive_;
        Clock::Duration delay = outputTrackDelay;
        // With 500 ms and 0 ms queued, the first press takes 500, the second acts at once, and the
        // third takes the default.
        if (!nextOutputPressDelays.empty()) {
            delay = nextOutputPressDelays.front();
            nextOutputPressDelays.pop_front();
        }
        logic_.react(delay, [this, alive] {
            if (alive.lock()) toggleOutputTrack();
        });
        return AXError::Success;
    }
    return AXError::Success;
}

bool SimTrackMenu::handleEvent(const InputEvent& event) {
    // Command shortcuts go to the menus, whatever field is being edited.
    if (!renaming_ || event.type != EventType::KeyDown || (event.flags & EventFlags::Command)) return false;
    if (!fieldFocused()) {
        // Keys typed before the focus arrives, or while it is stolen, are counted and consumed;
        // they never enter the name.
        ++strayKeys_;
        return true;
    }
    if (event.keyCode == keycode::Escape) {
        renaming_.reset();
        return true;
    }
    if (event.keyCode == keycode::Return) {
        // Return without any typing keeps the old name, since `fresh` is still set; a track
        // deleted meanwhile is skipped.
        if (auto* track = logic_.project().track(renaming_->trackId); track && !renaming_->fresh)
            track->name = renaming_->typed;
        renaming_.reset();
        logic_.refresh();
        return true;
    }
    if (!event.unicode.empty()) {
        // Only the first text replaces the name; later keys append, so "B" then "a" gives "Ba".
        if (renaming_->fresh) renaming_->typed.clear();
        renaming_->fresh = false;
        renaming_->typed += text::fromUtf16(event.unicode);
    }
    return true;
}

}  // namespace velmora::sim
