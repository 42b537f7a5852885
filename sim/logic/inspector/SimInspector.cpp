/*
 * Builds the accessibility nodes of the Inspector column and handles presses on its insert and box
 * header buttons. `decorateWindow` puts together the boxes, up to two channel strips and any open
 * menu, taking the contents from the project and the frames from the Inspector's column.
 * `stripView` builds one strip from top to bottom, and its keys encode the strip, the kind of
 * control and the slot or bus, which `pressInsertOpen` and `foldBox` later take apart. The nodes
 * are a snapshot of the model, so a change shows only once the window has been built again.
 */
#include "sim/logic/inspector/SimInspector.hpp"

#include "base/Text.hpp"
#include "sim/logic/SimLogic.hpp"
#include "sim/logic/controls/ChannelLaws.hpp"
#include "sim/logic/controls/SendKnobLaw.hpp"
#include "sim/logic/plugins/SimPluginWindows.hpp"

namespace velmora::sim {

namespace {
constexpr double kRow = 22;
constexpr double kAreaTop = 180;  // below the Inspector's region and track boxes
constexpr double kAreaHeight = 620;

}  // namespace

bool SimInspector::owns(const std::string& nodeKey) const {
    return nodeKey.rfind("inspector/", 0) == 0;
}

// Opens the plug-in window for a press on an insert's open button, and returns nothing for other
// nodes or actions so that `foldBox` can go on trying. Only the strip with the "selected" key
// qualifies, because the window is opened for the project's selected track.
std::optional<AXError> SimInspector::pressInsertOpen(SimNode& node, const std::string& action) {
    const std::string prefix = stripKey("selected") + "/insert/";
    const std::string suffix = "/open";
    // The length test requires at least one character between prefix and suffix. Without it, a key
    // ending in "/insert/open" would match both, as they would share a slash.
    if (action != "AXPress" || node.key.rfind(prefix, 0) != 0 ||
        node.key.size() <= prefix.size() + suffix.size() ||
        node.key.compare(node.key.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    const std::string slot = node.key.substr(prefix.size(), node.key.size() - prefix.size() - suffix.size());
    auto& logic = logic_;
    try {
        // `stoul` throws when the slot part is not a number, as with "x", and that is answered
        // with Failure like a standard exception from opening the window.
        logic.pluginWindows().open(logic.project().selectedTrackId,
                                   static_cast<std::size_t>(std::stoul(slot)));
    } catch (const std::exception&) {
        return AXError::Failure;
    }
    return AXError::Success;
}

// Gives the place of an insert row from its index alone. Rows are 22 high with a gap of 4, so row
// 0 starts 3 × 26 = 78 below the strip's top and row 2 at 130. The three rows skipped here must
// match those `stripView` lays out before the inserts, or the slots would overlap them.
Rect SimInspector::insertRowFrame(Rect stripFrame, std::size_t row) {
    // Below the name, format and input rows of a track's strip.
    const double top = stripFrame.minY() + 3 * (kRow + 4) + static_cast<double>(row) * (kRow + 4);
    return makeRect(stripFrame.minX() + 4, top, stripFrame.size.width - 8, kRow);
}

Rect SimInspector::selectedStripFrame() const {
    Rect area = areaFrame();
    bool boxOpen = false;
    // One expanded box is enough to choose the other offset.
    for (const auto& [name, expanded] : logic_.timeline().inspectorBoxes) boxOpen = boxOpen || expanded;
    const double hidden = boxOpen ? stripHiddenAboveWithBoxes : stripHiddenAbove;
    // The strip's top lies above the area by the hidden amount, as if scrolled up. Its height
    // stays that of the area, so its lower end moves up as well.
    return makeRect(area.minX(), area.minY() - hidden, kStripWidth, area.size.height);
}

Rect SimInspector::areaFrame() const {
    Rect column = logic_.inspectorFrame();
    // The area is two strips wide, enough for the selected strip and the one beside it.
    return makeRect(column.minX() + 10, column.minY() + kAreaTop, 2 * kStripWidth, kAreaHeight);
}

// Builds the node tree of one channel strip. `y` is a cursor that `row` advances by the height
// plus 4, so the order of the `row` calls sets the layout. A null `track` stands for an output
// channel without a track of its own: it gets no input, inserts or sends, and default levels.
NodeSpec SimInspector::stripView(const std::string& which, const SimTrack* track, const std::string& name,
                                 bool isOutput, Rect frame) const {
    const std::string key = stripKey(which);
    double x = frame.minX() + 4;
    double w = frame.size.width - 8;
    double y = frame.minY();
    auto row = [&](double height = kRow) {
        Rect r = makeRect(x, y, w, height);
        y += height + 4;
        return r;
    };
    NodeSpec strip(key, "AXGroup");
    strip.set("AXDescription", name).frame(frame);

    NodeSpec nameField(key + "/name", "AXTextField");
    nameField.set("AXDescription", "name").set("AXValue", name).frame(row());
    strip.add(std::move(nameField));

    // The format button beside the input slot: "Mono", "Stereo", "Surround".
    NodeSpec mode(key + "/mode", "AXButton");
    mode.set("AXDescription", "channel mode")
        .set("AXValue", track ? track->channelMode : std::string("Stereo"))
        .frame(row());
    mode.actions = {"AXPress"};
    strip.add(std::move(mode));

    if (track) {
        NodeSpec input(key + "/input", "AXButton");
        input.set("AXDescription", track->input)
            .set("AXHelp", "Input slot: choose the channel's input")
            .frame(row());
        input.actions = {"AXPress", "AXShowMenu"};
        strip.add(std::move(input));
    }
    // The insert rows: a filled slot (its name with bypass, open and list buttons, and the thin
    // insert bar at its top edge) or an empty slot left between plug-ins; then one empty slot below
    // the last row while the strip has room.
    const auto& rows = track ? track->plugins : std::vector<std::string>{};
    // Insert rows take their frames from `insertRowFrame` and not from `row`, so the cursor is set
    // by hand to just below each one. The index is that of the plug-in list, gaps included, so a
    // slot keeps its number when one above it is empty.
    for (std::size_t slot = 0; slot < rows.size(); ++slot) {
        const Rect slotFrame = insertRowFrame(frame, slot);
        y = slotFrame.maxY() + 4;
        if (rows[slot].empty()) {
            NodeSpec gap(key + "/emptyslot/" + std::to_string(slot), "AXButton");
            gap.set("AXDescription", "audio plug-in").frame(slotFrame);
            gap.actions = {"AXPress", "AXShowMenu"};
            strip.add(std::move(gap));
            continue;
        }
        const std::string slotKey = key + "/insert/" + std::to_string(slot);
        NodeSpec bar(key + "/insertbar/" + std::to_string(slot), "AXButton");
        // The bar is 2 high and starts 1 above the slot, so it straddles the slot's top edge. It
        // is a sibling of the slot's group, not a child.
        bar.set("AXDescription", "insert bar")
            .frame(makeRect(slotFrame.minX(), slotFrame.minY() - 1, slotFrame.size.width, 2));
        bar.actions = {"AXPress"};
        strip.add(std::move(bar));
        NodeSpec group(slotKey, "AXGroup");
        // Offsets are looked up by plug-in name and shift only the group's frame; the three
        // buttons inside keep their places in the row.
        const auto offset = slotOffsets.find(rows[slot]);
        group.set("AXDescription", rows[slot])
            .frame(offset == slotOffsets.end() ? slotFrame
                                               : makeRect(slotFrame.minX(), slotFrame.minY() + offset->second,
                                                          slotFrame.size.width, slotFrame.size.height));
        NodeSpec bypass(slotKey + "/bypass", "AXCheckBox");
        // The cast is there because this method is const while the bypass state is reached through
        // `logic_`. The state is looked up by track id and slot index, not by plug-in name.
        bypass.set("AXDescription", "bypass")
            .set("AXValue", const_cast<SimLogic&>(logic_).pluginWindows().bypassed(track->id, slot) ? 1 : 0)
            .frame(makeRect(slotFrame.minX(), slotFrame.minY(), 18, kRow));
        bypass.actions = {"AXPress"};
        NodeSpec open(slotKey + "/open", "AXButton");
        open.set("AXDescription", "open")
            .frame(makeRect(slotFrame.minX() + 20, slotFrame.minY(), slotFrame.size.width - 40, kRow));
        open.actions = {"AXPress"};
        NodeSpec list(slotKey + "/list", "AXButton");
        list.set("AXDescription", "list").frame(makeRect(slotFrame.maxX() - 18, slotFrame.minY(), 18, kRow));
        list.actions = {"AXPress"};
        group.add(std::move(bypass)).add(std::move(open)).add(std::move(list));
        strip.add(std::move(group));
    }
    // The extra slot takes the index after the last row: with two plug-ins it starts at 78 + 2 ×
    // 26 = 130 below the strip's top. A full strip gets none, and the sends then follow the last
    // insert directly.
    if (track && rows.size() < kInsertSlots) {
        NodeSpec emptySlot(key + "/insert/empty", "AXButton");
        emptySlot.set("AXDescription", "audio plug-in").frame(insertRowFrame(frame, rows.size()));
        emptySlot.actions = {"AXPress", "AXShowMenu"};
        strip.add(std::move(emptySlot));
        y = insertRowFrame(frame, rows.size()).maxY() + 4;
    }
    for (int bus : track ? track->sendBuses : std::vector<int>{}) {
        // The send row with its level knob beside it, on the same line.
        Rect line = row();
        NodeSpec send(key + "/send/" + std::to_string(bus), "AXGroup");
        send.set("AXDescription", "Bus " + std::to_string(bus))
            .frame(makeRect(line.minX(), line.minY(), line.size.width * 0.65, line.size.height));
        strip.add(std::move(send));
        auto level = track->sendDb.find(bus);
        // A bus without a stored level is shown at 0 dB.
        const double db = level == track->sendDb.end() ? 0.0 : level->second;
        NodeSpec knob(key + "/sendknob/" + std::to_string(bus), "AXSlider");
        knob.set("AXDescription", "send knob")
            .set("AXValue", static_cast<double>(SendKnobLaw::rawForDb(db)))
            .set("AXValueDescription", SendKnobLaw::displayText(db))
            .set("AXMinValue", 0.0)
            .set("AXMaxValue", static_cast<double>(SendKnobLaw::kMax))
            .frame(makeRect(line.minX() + line.size.width * 0.7, line.minY(), line.size.width * 0.3,
                            line.size.height));
        knob.settable = {"AXValue"};
        knob.actions = {"AXIncrement", "AXDecrement"};
        strip.add(std::move(knob));
    }
    // Only the selected strip offers this slot, so a strip shown beside it has none. Output tracks
    // and tracks with eight sends are left out too.
    if (track && which == "selected" && track->kind != TrackKind::Output && track->sendBuses.size() < 8) {
        // The empty send slot below the sends opens the send routing menu.
        NodeSpec sendSlot(key + "/sendslot", "AXButton");
        sendSlot.set("AXDescription", "send button").frame(row());
        sendSlot.actions = {"AXPress"};
        strip.add(std::move(sendSlot));
    }
    // The checkbox is nested in the automation group and has no frame of its own.
    if (track && track->kind == TrackKind::Aux) {
        // The automation mode with its power checkbox; powering it makes the aux an Arrange track.
        NodeSpec automation(key + "/automation", "AXGroup");
        automation.set("AXDescription", "Read, automation").frame(row());
        NodeSpec power(key + "/automation/power", "AXCheckBox");
        power.set("AXDescription", "automation").set("AXValue", track->automationPower ? 1 : 0);
        power.actions = {"AXPress"};
        automation.add(std::move(power));
        strip.add(std::move(automation));
    }
    // The cursor jumps to a fixed height whatever the rows above have used, so the output slot and
    // all below it sit at the same place in each strip. `decorateWindow` anchors the output menu
    // with the same 360, so the two numbers have to change together.
    y = frame.minY() + 360;
    // A track's output slot names a bus, "Stereo Output" or a pair of outputs ("Output 3-4"); the
    // output channel's names the hardware outputs ("Output 1-2", "Surround 1-6").
    const std::string routing =
        track ? track->output : (isOutput ? logic_.project().outputRouting : std::string("Stereo Output"));
    NodeSpec output(key + "/output", "AXButton");
    output.set("AXDescription", routing)
        .set("AXHelp", "Output slot: choose the channel's output")
        .frame(row());
    output.actions = {"AXPress", "AXShowMenu"};
    strip.add(std::move(output));
    const double volume = track ? track->volumeDb : 0.0;
    const int pan = track ? track->pan : 0;
    NodeSpec panKnob(key + "/pan", "AXSlider");
    // From here the offsets below the strip's top are 386 for pan, 412 for the fader, 536 for the
    // level field, 562 for mute and 588 for solo. The jump after the fader comes from its height
    // of 120.
    panKnob.set("AXDescription", "pan")
        .set("AXValue", pan)
        .set("AXValueDescription", channel::panLaw().display(pan, channel::kPanRange))
        .frame(row());
    panKnob.settable = {"AXValue"};
    // The text is derived from the raw position and not from the stored decibels, so the fader's
    // value and its description agree with each other. The level field below repeats the same
    // text, as its title.
    const raw::Raw faderRaw = channel::faderRawForDb(volume);
    const std::string level = channel::faderLaw().display(faderRaw, channel::kFaderRange);
    NodeSpec fader(key + "/volume", "AXSlider");
    fader.set("AXDescription", "volume fader")
        .set("AXValue", static_cast<double>(faderRaw))
        .set("AXValueDescription", level)
        .frame(row(120));
    fader.settable = {"AXValue"};
    NodeSpec levelField(key + "/level", "AXTextField");
    levelField.set("AXDescription", "volume fader level").set("AXTitle", level).frame(row());
    NodeSpec mute(key + "/mute", "AXButton");
    mute.set("AXDescription", "mute").set("AXValue", track && track->muted ? 1 : 0).frame(row());
    mute.actions = {"AXPress"};
    NodeSpec solo(key + "/solo", "AXButton");
    solo.set("AXDescription", "solo").set("AXValue", track && track->soloed ? 1 : 0).frame(row());
    solo.actions = {"AXPress"};
    strip.add(std::move(panKnob))
        .add(std::move(fader))
        .add(std::move(levelField))
        .add(std::move(mute))
        .add(std::move(solo));
    // Only an output channel ends with a bounce button, one row below solo.
    if (isOutput) {
        NodeSpec bounce(key + "/bounce", "AXButton");
        bounce.set("AXDescription", "bounce").frame(row());
        bounce.actions = {"AXPress"};
        strip.add(std::move(bounce));
    }
    return strip;
}

// Handles presses in the Inspector, trying the insert buttons first and then the box headers. The
// box's name is whatever stands between prefix and suffix, so "inspector/box/Region/header" gives
// "Region".
std::optional<AXError> SimInspector::foldBox(SimNode& node, const std::string& action) {
    if (auto opened = pressInsertOpen(node, action)) return opened;
    const std::string prefix = "inspector/box/", suffix = "/header";
    if (action != "AXPress" || node.key.rfind(prefix, 0) != 0 || !text::endsWith(node.key, suffix))
        return std::nullopt;
    auto& logic = logic_;
    auto name = node.key.substr(prefix.size(), node.key.size() - prefix.size() - suffix.size());
    auto& boxes = logic.timeline().inspectorBoxes;
    // A name that is not among the boxes flips nothing, yet the press still refreshes and reports
    // Success.
    if (auto it = boxes.find(name); it != boxes.end()) it->second = !it->second;
    logic.refresh();
    return AXError::Success;
}

// Adds the whole Inspector to the main window, or nothing while it is hidden. Children are moved
// into their parents, so each node has to be complete before it is added: strips go into the
// mixer, the mixer into its group, and the column into the window last.
void SimInspector::decorateWindow(int windowId, NodeSpec& window) const {
    if (windowId != 0) return;
    auto& logic = logic_;
    if (!logic.state().inspectorShown) return;
    const SimProject& project = logic.project();
    Rect column = logic.inspectorFrame();
    Rect area = areaFrame();

    NodeSpec inspector("inspector/column", "AXGroup");
    inspector.set("AXDescription", "Inspector").frame(column);
    NodeSpec mixer(areaKey(), "AXLayoutArea");
    mixer.set("AXDescription", "Mixer").frame(area);

    const SimTrack* selected = project.track(project.selectedTrackId);
    Rect first = selectedStripFrame();
    // The second strip shares the first one's top, so both appear scrolled by the same amount.
    Rect second = makeRect(area.minX() + kStripWidth, first.minY(), kStripWidth, area.size.height);
    // A selected output track fills the mixer alone, without a second strip beside it.
    if (selected && selected->kind == TrackKind::Output) {
        mixer.add(stripView("selected", selected, selected->name, true, first));
    } else {
        // With nothing selected, the neighbour is still shown. The output channel then moves into
        // the first place, whereas an aux strip keeps the second.
        if (selected) mixer.add(stripView("selected", selected, selected->name, false, first));
        // Beside it: the aux of a send just touched, else of the output bus, else the output channel.
        const SimTrack* beside = besideAux();
        if (beside) {
            mixer.add(stripView("beside", beside, beside->name, false, second));
        } else {
            mixer.add(stripView("output", nullptr, project.outputName, true, selected ? second : first));
        }
    }
    // Track headers the header shape puts in the Inspector, above its boxes.
    int number = 0;
    for (const auto* t : project.shownTracks()) {
        // Counts each shown track before the test, so a header moved into the Inspector keeps its
        // number in the full track list. If only the third track is placed here, it is still
        // number 3.
        ++number;
        if (logic.state().headerShape.inInspector.count(t->id))
            inspector.add(logic.trackHeaderView(*t, number));
    }
    // The Inspector's column of boxes: each box's header button folds it; the channel strips below.
    double boxY = column.minY() + 4;
    for (const auto& [name, expanded] : logic.timeline().inspectorBoxes) {
        NodeSpec box("inspector/box/" + name, "AXGroup");
        // Boxes are 80 high and 84 apart whether expanded or not; folding changes the header's
        // value and, through `selectedStripFrame`, the offset of the strips.
        box.set("AXDescription", name + " box").frame(makeRect(column.minX(), boxY, column.size.width, 80));
        NodeSpec headerButton("inspector/box/" + name + "/header", "AXButton");
        headerButton.set("AXDescription", name)
            .set("AXValue", expanded ? "Expanded" : "Collapsed")
            .frame(makeRect(column.minX() + 4, boxY, column.size.width - 8, 18));
        headerButton.actions = {"AXPress"};
        box.add(std::move(headerButton));
        inspector.add(std::move(box));
        boxY += 84;
    }
    NodeSpec strips("inspector/strips", "AXGroup");
    strips.frame(area).add(std::move(mixer));
    inspector.add(std::move(strips));
    // A menu needs a selected track as well as its open state, since it hangs from the first
    // strip's column.
    if (outputMenu_ > 0 && selected) {
        Rect anchor = makeRect(first.minX(), first.minY() + 360, kStripWidth, kRow);
        inspector.add(outputMenuView(anchor));
    }
    if (sendMenu_ > 0 && selected) {
        Rect anchor = makeRect(first.minX(), first.minY() + 300, kStripWidth, kRow);
        inspector.add(sendMenuView(anchor));
    }
    window.add(std::move(inspector));
}

}  // namespace velmora::sim
