/*
 * Builds the control bar's accessibility nodes and turns presses, slider writes and keys into
 * changes of the timeline. decorateWindow lays the nodes out from the current state and gives them
 * keys; the attribute and action handlers match on those same keys and read or change the
 * SimTimeline that logic_ holds. The view toggles flip at once, while play and stop go through
 * transport(), which schedules the change and refreshes when it lands. A handler answers nullopt
 * for a node, attribute or action it does not deal with.
 */
#include "sim/logic/timeline/SimControlBar.hpp"

#include <cmath>

#include "base/Text.hpp"
#include "platform/KeyCodes.hpp"
#include "sim/VirtualClock.hpp"
#include "sim/logic/SimLogic.hpp"
#include "sim/logic/timeline/SimNodeSearch.hpp"
#include "sim/logic/timeline/SimTimeline.hpp"

namespace velmora::sim {

namespace {

constexpr double kTop = 5;
constexpr double kHeight = 30;

// These words are the slider descriptions and also the last part of the slider keys. readAttribute
// and writeAttribute compare against the same words, so a change here needs one there.
const char* const kPositionUnits[] = {"bar", "beat", "division", "tick"};
const char* const kTimeUnits[] = {"minute", "second", "frame"};

// Without a value the node gets no AXValue at all, as for Stop, which has no on or off state to
// show.
NodeSpec button(const std::string& key, const std::string& role, const std::string& description, double x,
                double y, std::optional<int> value) {
    NodeSpec b(key, role);
    b.set("AXDescription", description).frame(makeRect(x, y, 28, kHeight));
    if (value) b.set("AXValue", *value);
    b.actions = {"AXPress"};
    return b;
}

// Only the bar varies, since the locators are whole bars: 5 gives "5 1 1 1".
std::string locatorText(int bar) {
    return std::to_string(bar) + " 1 1 1";
}

}  // namespace

SimTimeline& SimControlBar::timeline() const {
    return logic_.timeline();
}

// Every key made here starts with this prefix, the toggles and the view groups included. The bar's
// own node, "main/controlbar", does not and so is not owned.
bool SimControlBar::owns(const std::string& nodeKey) const {
    return nodeKey.rfind("transport/", 0) == 0;
}

// Only window 0 has the bar. The node "main/controlbar" must already be in the tree when this
// runs, or nothing is drawn, not even the view groups at the end.
void SimControlBar::decorateWindow(int windowId, NodeSpec& window) const {
    if (windowId != 0) return;
    NodeSpec* bar = findSpec(window, "main/controlbar");
    if (!bar) return;
    const SimTimeline& t = timeline();
    const Rect w = logic_.state().mainWindowFrame;
    const double y = w.minY() + kTop;
    double x = w.minX() + 20;
    // Hands out the current x and moves it on by the width, so the order of the calls is the order
    // on screen. A call whose result is dropped leaves a gap, and next(0) reads x without moving
    // it.
    auto next = [&](double width = 34) {
        double at = x;
        x += width;
        return at;
    };

    for (const char* name : {"Library", "Inspector"}) {
        bool on = std::string(name) == "Library" ? t.libraryShown : logic_.state().inspectorShown;
        bar->add(button(toggleKey(name), "AXCheckBox", name, next(), y, on ? 1 : 0));
    }
    next(40);
    // A narrow window takes no x for the three buttons either, so Cycle and all after it sit 102
    // px further left.
    if (!t.narrowWindow) {
        // Some layouts wrap the transport buttons in groups within groups.
        NodeSpec* holder = bar;
        // Each level becomes the holder of the next: with a nesting of 2, the bar holds nest/0,
        // which holds nest/1, which holds the buttons. The holder points into the bar's children,
        // so the bar itself gets no new child until the buttons are in.
        for (int level = 0; level < t.transportNesting; ++level) {
            NodeSpec group("transport/nest/" + std::to_string(level), "AXGroup");
            group.frame(makeRect(x, y, 3 * 34, kHeight));
            holder = &holder->add(std::move(group)).children.back();
        }
        holder->add(button(stopKey(), "AXButton", "Stop", next(), y, std::nullopt));
        // A nested layout is another build of the bar: its Play button is another element.
        holder->add(button(t.transportNesting > 0 ? nestedPlayKey() : playKey(), "AXCheckBox", "Play", next(),
                           y, t.playing ? 1 : 0));
        holder->add(button("transport/record", "AXCheckBox", "Record", next(), y, t.recording ? 1 : 0));
    }
    bar->add(button("transport/cycle", "AXCheckBox", "Cycle", next(), y, t.cycle ? 1 : 0));
    bar->add(button("transport/solo", "AXCheckBox", "Solo", next(), y, t.globalSolo ? 1 : 0));
    next(20);

    if (!t.lcdHidden) {
        NodeSpec lcd(lcdKey(), "AXGroup");
        // The group does not move x, so the sliders can start at its left edge. Four sliders at a
        // 50 px step fill its 200 px, and next(210) below then leaves a 10 px gap.
        lcd.set("AXDescription", "Playhead Position").frame(makeRect(next(0), y, 200, kHeight));
        double sx = x;
        auto addSlider = [&](const std::string& unit) {
            NodeSpec s(lcdKey() + "/" + unit, "AXSlider");
            // The 1 is only what the spec carries; readAttribute answers with the live position.
            // The settable mark goes with writeAttribute, which moves the playhead.
            s.set("AXDescription", unit).set("AXValue", 1).frame(makeRect(sx, y, 48, kHeight));
            s.settable.insert("AXValue");
            sx += 50;
            lcd.add(std::move(s));
        };
        if (t.timeDisplay)
            for (const char* unit : kTimeUnits) addSlider(unit);
        else
            for (const char* unit : kPositionUnits) addSlider(unit);
        bar->add(std::move(lcd));
        next(210);
    }
    NodeSpec tempo("transport/tempo", "AXStaticText");
    tempo.set("AXDescription", "Tempo")
        .set("AXValue", text::formatNumber(t.tempo))
        .frame(makeRect(next(60), y, 58, kHeight));
    // A set signatureShown wins even when it is empty. An empty text keeps the node out of the bar
    // below, but its 60 px are still taken, so the locators stay where they are.
    const std::string signatureText =
        t.signatureShown.value_or(std::to_string(t.beatsPerBar) + "/" + std::to_string(t.beatUnit));
    NodeSpec signature("transport/signature", "AXStaticText");
    signature.set("AXDescription", "Time Signature")
        .set("AXValue", signatureText)
        .frame(makeRect(next(60), y, 58, kHeight));
    NodeSpec left("transport/locator/left", "AXGroup");
    left.set("AXDescription", locatorText(t.cycleStartBar))
        .set("AXHelp", "Left Locator, the start of the cycle")
        .frame(makeRect(next(80), y, 78, kHeight));
    NodeSpec right("transport/locator/right", "AXGroup");
    right.set("AXDescription", locatorText(t.cycleEndBar))
        .set("AXHelp", "Right Locator, the end of the cycle")
        .frame(makeRect(next(80), y, 78, kHeight));
    bar->add(std::move(tempo));
    if (!signatureText.empty()) bar->add(std::move(signature));
    bar->add(std::move(left)).add(std::move(right));
    next(20);
    bar->add(button(toggleKey("Mixer"), "AXCheckBox", "Mixer", next(), y, t.mixerShown ? 1 : 0));
    bar->add(button(toggleKey("Editors"), "AXCheckBox", "Editors", next(), y, t.editorsShown ? 1 : 0));
    bar->add(button(toggleKey("Show/Hide Automation"), "AXCheckBox", "Show/Hide Automation", next(), y,
                    t.automationShown ? 1 : 0));

    // What the toggles show besides the Inspector (which the Inspector component draws).
    const Rect area = logic_.tracksAreaFrame();
    // The view groups go into the window, not the bar. They are added last because bar points into
    // the window's tree, and adding children could move what it points at.
    if (t.libraryShown) {
        NodeSpec library("transport/view/library", "AXGroup");
        library.set("AXDescription", "Library").frame(makeRect(w.minX(), area.minY(), 1, area.size.height));
        window.add(std::move(library));
    }
    // The Mixer and the Editors share one node, and the Mixer names it when both are on.
    if (t.editorsShown || t.mixerShown) {
        NodeSpec editors("transport/view/editors", "AXGroup");
        editors.set("AXDescription", t.mixerShown ? "Mixer" : "Editors")
            .frame(makeRect(area.minX(), w.maxY() - 1, area.size.width, 1));
        window.add(std::move(editors));
    }
}

// Answers from the live timeline, so a value is right even when the tree was built earlier. All
// LCD parts are rounded down: 63.5 seconds read as minute 1, second 3, frame 15.
std::optional<AXResult<AXValue>> SimControlBar::readAttribute(SimNode& node, const std::string& attribute) {
    if (attribute != "AXValue") return std::nullopt;
    const SimTimeline& t = timeline();
    const auto now = logic_.clock().now();
    if (node.key == playKey() || node.key == nestedPlayKey())
        return AXResult<AXValue>{AXError::Success, AXValue(t.playing ? 1 : 0)};
    if (node.key == "transport/record")
        return AXResult<AXValue>{AXError::Success, AXValue(t.recording ? 1 : 0)};
    const std::string prefix = lcdKey() + "/";
    if (node.key.rfind(prefix, 0) != 0) return std::nullopt;
    // Reads fail for each slider while this is set, but writeAttribute does not look at the flag
    // and still moves the playhead.
    if (t.lcdUnreadable) return AXResult<AXValue>::failure(AXError::NoValue);
    const std::string unit = node.key.substr(prefix.size());
    auto p = t.positionAt(now);
    const double seconds = t.secondsAt(now);
    int v = 0;
    if (unit == "bar")
        v = p.bar;
    else if (unit == "beat")
        v = p.beat;
    else if (unit == "division")
        v = p.division;
    else if (unit == "tick")
        v = p.tick;
    else if (unit == "minute")
        v = static_cast<int>(std::floor(seconds / 60));
    else if (unit == "second")
        v = static_cast<int>(std::floor(std::fmod(seconds, 60.0)));
    else if (unit == "frame")
        v = static_cast<int>(std::floor((seconds - std::floor(seconds)) * SimTimeline::kFramesPerSecond));
    return AXResult<AXValue>{AXError::Success, AXValue(v)};
}

std::optional<AXError> SimControlBar::writeAttribute(SimNode& node, const std::string& attribute,
                                                     const AXValue& value) {
    const std::string prefix = lcdKey() + "/";
    if (attribute != "AXValue" || node.key.rfind(prefix, 0) != 0) return std::nullopt;
    // NaN and infinity are turned away here because the value is later rounded and, for the bar
    // units, cast to int.
    if (!value.number() || !std::isfinite(*value.number())) return AXError::IllegalArgument;
    SimTimeline& t = timeline();
    const auto now = logic_.clock().now();
    const std::string unit = node.key.substr(prefix.size());
    const double v = std::round(*value.number());
    // Splits the current time into its parts, replaces the one written and adds them up again. At
    // 63.5 seconds, writing 10 to "second" gives 60 + 10 + 15/30 = 70.5 seconds, which at tempo
    // 120 is beat 141.
    if (unit == "minute" || unit == "second" || unit == "frame") {
        double seconds = t.secondsAt(now);
        double minutes = std::floor(seconds / 60);
        double secs = std::floor(std::fmod(seconds, 60.0));
        double frames = std::floor((seconds - std::floor(seconds)) * SimTimeline::kFramesPerSecond);
        if (unit == "minute") minutes = v;
        if (unit == "second") secs = v;
        if (unit == "frame") frames = v;
        double total = minutes * 60 + secs + frames / SimTimeline::kFramesPerSecond;
        t.setBeats(total * t.tempo / 60.0, now);
        return AXError::Success;
    }
    auto p = t.positionAt(now);
    if (unit == "bar") p.bar = static_cast<int>(v);
    if (unit == "beat") p.beat = static_cast<int>(v);
    if (unit == "division") p.division = static_cast<int>(v);
    if (unit == "tick") p.tick = static_cast<int>(v);
    // Parts count from 1, so each loses 1 before it is scaled to beats; a tick is 1/960 of a beat.
    // With 4 beats per bar, writing bar 3 at 5 2 1 1 gives 2 * 4 + 1 = 9 beats. A part beyond its
    // range carries over: beat 6 of bar 1 lands on bar 2 beat 2. setBeats clamps the sum to the
    // project.
    const double beats =
        (p.bar - 1) * t.beatsPerBar + (p.beat - 1) +
        (p.division - 1) / static_cast<double>(SimTimeline::kDivisionsPerBeat) +
        (p.tick - 1) / static_cast<double>(SimTimeline::kDivisionsPerBeat * SimTimeline::kTicksPerDivision);
    t.setBeats(beats, now);
    return AXError::Success;
}

std::optional<AXError> SimControlBar::performAction(SimNode& node, const std::string& action) {
    if (action != "AXPress") return std::nullopt;
    SimTimeline& t = timeline();
    // The button sends Play, not Toggle, so pressing it during playback does not stop the song.
    if (node.key == playKey() || node.key == nestedPlayKey()) {
        transport(Command::Play, kButtonDelay);
    } else if (node.key == stopKey()) {
        transport(Command::Stop, kButtonDelay);
    } else if (node.key == "transport/cycle") {
        t.cycle = !t.cycle;
    } else if (node.key == "transport/solo") {
        t.globalSolo = !t.globalSolo;
    } else if (node.key == toggleKey("Inspector")) {
        logic_.state().inspectorShown = !logic_.state().inspectorShown;
    } else if (node.key == toggleKey("Library")) {
        t.libraryShown = !t.libraryShown;
    } else if (node.key == toggleKey("Mixer")) {
        t.mixerShown = !t.mixerShown;
    } else if (node.key == toggleKey("Editors")) {
        t.editorsShown = !t.editorsShown;
    } else if (node.key == toggleKey("Show/Hide Automation")) {
        t.automationShown = !t.automationShown;
    } else {
        // An unknown key leaves before the refresh, since nothing has changed.
        return std::nullopt;
    }
    logic_.refresh();
    return AXError::Success;
}

bool SimControlBar::handleEvent(const InputEvent& event) {
    if (event.type != EventType::KeyDown || !logic_.keyboardGoesToProject()) return false;
    // Combinations with Command, Control or Option are left to other handlers. Shift is not
    // tested, so Shift with Space still toggles playback.
    if ((event.flags & (EventFlags::Command | EventFlags::Control | EventFlags::Option)) != 0) return false;
    switch (event.keyCode) {
        case keycode::Space:
            transport(Command::Toggle, kKeyDelay);
            return true;
        case keycode::KeypadEnter:
            // An ignored keypad key still counts as handled, and because transport() is not called
            // it uses up none of pressesToIgnore.
            if (!timeline().keypadIgnored) transport(Command::Play, kKeyDelay);
            return true;
        case keycode::Keypad0:
            if (!timeline().keypadIgnored) transport(Command::Stop, kKeyDelay);
            return true;
        default:
            return false;
    }
}

// The count of ignored presses drops when the press arrives, not when it would land: with 2 set,
// the third press is the first to act. Buttons and keys share this count.
void SimControlBar::transport(Command command, double delay) {
    SimTimeline& t = timeline();
    if (t.pressesToIgnore > 0) {
        --t.pressesToIgnore;
        return;
    }
    // The lambda runs later and holds `this`, so the component must still exist then. Time and
    // playing state are read when it lands, so a Space pressed before an earlier one has landed
    // still reverses what that one did.
    auto act = [this, command] {
        SimTimeline& tl = timeline();
        const auto now = logic_.clock().now();
        const bool play = command == Command::Play || (command == Command::Toggle && !tl.playing);
        if (play)
            tl.startPlaying(now);  // also releases a parked playhead
        else
            tl.stopPlaying(now);
        logic_.refresh();
    };
    // The reaction lands a moment later, as on a real desktop.
    logic_.react(Clock::seconds(delay), act);
}

}  // namespace velmora::sim
