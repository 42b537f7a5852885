/*
 * Turns one Mixer strip's accessibility tree into a MixerStripSnapshot. parseMixerStrip goes
 * through the strip's children once, telling them apart by role, description and help text, and
 * gathers send rows, send knobs and inserts aside; after the loop it pairs and orders them by
 * their frames. It can also record a shape, the texts that mixerStripUnchanged later compares to
 * avoid a full parse. Nothing is scrolled or pressed, so a strip is read as Logic reports it at
 * that moment.
 */
#include <algorithm>
#include <numeric>

#include "base/Text.hpp"
#include "kernel/AXRead.hpp"
#include "logic/LogicInspector.hpp"
#include "logic/MixerSnapshot.hpp"

namespace velmora {

namespace {

// What one read of a strip's child gives: every attribute the parser may need, in one round trip.
const std::vector<std::string> kChildAttributes = {"AXRole",  "AXDescription",      "AXHelp",
                                                   "AXValue", "AXValueDescription", "AXPosition",
                                                   "AXSize",  "AXChildren"};
// These index the values read with kChildAttributes, so both lists must keep the same order:
// kPosition is 5 and "AXPosition" is the sixth name.
enum ChildAttribute { kRole, kDescription, kHelp, kValue, kValueDescription, kPosition, kSize, kChildren };

const std::string* textOf(const std::optional<AXValue>& v) {
    return v ? v->text() : nullptr;
}

// String attribute with surrounding whitespace removed; nullopt for non-strings.
std::optional<std::string> str(const std::optional<AXValue>& v) {
    if (auto* s = textOf(v)) return text::trim(*s);
    return std::nullopt;
}

// "AXValue" rendered as the value describes itself: text unchanged, numbers in decimal.
std::optional<std::string> valueString(const std::optional<AXValue>& v) {
    if (!v) return std::nullopt;
    if (auto* s = v->text()) return *s;
    if (auto* n = v->number()) return text::formatNumber(*n);
    if (auto* b = v->boolean()) return std::string(*b ? "1" : "0");
    return std::nullopt;
}

// "AXValue" as a number taken as a flag; false when it is no number.
bool checkboxValue(const std::optional<AXValue>& v) {
    if (!v) return false;
    if (auto* n = v->number()) return *n != 0;
    if (auto* b = v->boolean()) return *b;
    return false;
}

// A part that is missing or of another type keeps the Rect's default, so a result does not prove
// that the frame could be read.
Rect frameOf(const std::optional<AXValue>& position, const std::optional<AXValue>& size) {
    Rect r;
    if (position && position->point()) r.origin = *position->point();
    if (size && size->size()) r.size = *size->size();
    return r;
}

std::vector<AXElement> elementsOf(const std::optional<AXValue>& v) {
    std::vector<AXElement> out;
    if (!v || !v->list()) return out;
    for (const auto& item : *v->list())
        if (auto* e = item.element()) out.push_back(*e);
    return out;
}

// Expects a lower-case description. Automation modes match by prefix, so "touch" and "touch mode"
// both count.
bool isAutomationOrEmptySlot(const std::string& lowerDescription) {
    if (lowerDescription.empty() || lowerDescription == "audioplugin" || lowerDescription == "audio plug-in")
        return true;
    for (const char* mode : {"read", "latch", "touch", "write", "off"})
        if (text::startsWith(lowerDescription, mode)) return true;
    return false;
}

struct SendRow {
    std::string label;
    bool bypassed = false;
    Rect frame;
};
struct Knob {
    Rect frame;
    std::optional<std::string> value;
};
// y is measured from the strip's top, not the screen, so it stays the same when the pane scrolls.
struct Insert {
    std::string name;
    bool bypassed = false;
    double y = 0;
};

}  // namespace

// The child's description is lower-cased but the argument is not, so callers have to pass it in
// lower case: "Mute" would match nothing.
std::optional<AXElement> LogicInspector::firstChild(const AXElement& element,
                                                    const std::string& description) const {
    for (const auto& child : ax::children(s_.ax, element))
        if (text::lowercase(ax::string(s_.ax, child, "AXDescription")) == description) return child;
    return std::nullopt;
}

// An insert slot in use has both an "open" and a "bypass" child. parseMixerStrip makes the same
// test on attributes it has already read, so the two have to change together.
bool LogicInspector::isInsertSlotGroup(const AXElement& group, const std::string& description) const {
    if (isAutomationOrEmptySlot(text::lowercase(description))) return false;
    auto read = s_.ax.copyAttributeValue(group, "AXChildren");
    if (!read.ok() || !read.value.list()) return false;
    bool open = false, bypass = false;
    for (const auto& v : *read.value.list()) {
        auto* child = v.element();
        if (!child) continue;
        auto lower = text::lowercase(ax::string(s_.ax, *child, "AXDescription"));
        open = open || lower == "open";
        bypass = bypass || lower == "bypass";
    }
    return open && bypass;
}

std::optional<MixerStripSnapshot> LogicInspector::parseMixerStrip(const AXElement& strip) const {
    return parseMixerStrip(strip, nullptr);
}

// True means that the children and the watched texts are as the shape recorded them. Mute, solo,
// pan and bypass are not watched, so they may have changed all the same.
bool LogicInspector::mixerStripUnchanged(const AXElement& strip, const MixerStripShape& shape) const {
    if (ax::children(s_.ax, strip) != shape.children) return false;
    for (const auto& w : shape.watched) {
        auto r = s_.ax.copyAttributeValue(w.element, w.attribute);
        std::optional<std::string> now;
        if (r.ok()) now = valueString(std::optional<AXValue>(r.value));
        // A failed read gives nullopt, which equals a stored nullopt: a text that was missing
        // before and is still missing counts as unchanged.
        if (now != w.text) return false;
    }
    return true;
}

// Returns nullopt for a strip without children or without a name. With a shape given, the children
// and watched texts are added to it on the way, so it can be filled even when no strip comes back.
std::optional<MixerStripSnapshot> LogicInspector::parseMixerStrip(const AXElement& strip,
                                                                  MixerStripShape* shape) const {
    auto head = copyAttributes(strip, {"AXChildren", "AXPosition", "AXSize"});
    auto children = elementsOf(head[0]);
    if (children.empty()) return std::nullopt;
    if (shape) shape->children = children;
    // The name, every group's description and the fader's display decide whether a strip changed.
    auto watch = [&](const AXElement& e, const char* attribute, const std::optional<AXValue>& value) {
        // Stored untrimmed through valueString, just as mixerStripUnchanged reads it; a trimmed
        // copy would differ from the next read whenever Logic pads the text.
        if (shape) shape->watched.push_back({e, attribute, valueString(value)});
    };
    // With the strip's top at 200, an insert at 340 gets y 140. Scrolled by 560 they stand at -360
    // and -220, still 140 apart, which is how mergeStrip knows the slot again.
    const double stripTop = frameOf(head[1], head[2]).minY();

    MixerStripSnapshot out;
    std::optional<std::string> name;
    std::vector<SendRow> rows;
    std::vector<Knob> knobs;
    std::vector<Insert> inserts;

    for (const auto& child : children) {
        auto a = copyAttributes(child, kChildAttributes);
        const std::string role = str(a[kRole]).value_or("");
        const std::string description = str(a[kDescription]).value_or("");
        const std::string help = str(a[kHelp]).value_or("");
        const std::string lower = text::lowercase(description);

        // Plugin names and send buses come from group descriptions, so groups are watched whatever
        // they turn out to be.
        if (role == "AXGroup") watch(child, "AXDescription", a[kDescription]);
        if (role == "AXTextField" && lower == "name") {
            name = valueString(a[kValue]);
            watch(child, "AXValue", a[kValue]);
        } else if (role == "AXDisclosureTriangle") {
            out.stackExpanded = checkboxValue(a[kValue]);
        } else if (role == "AXButton" && lower == "mute") {
            out.isMuted = text::lowercase(valueString(a[kValue]).value_or("")) == "on";
        } else if (role == "AXButton" && lower == "solo") {
            out.isSoloed = text::lowercase(valueString(a[kValue]).value_or("")) == "on";
        } else if (role == "AXButton" && (lower == "channelmode" || lower == "channel mode")) {
            out.channelMode = valueString(a[kValue]);
        } else if (role == "AXSlider" && (lower == "volumefader" || lower == "volume fader")) {
            out.volumeRaw = valueString(a[kValue]);
            out.volumeDisplay = str(a[kValueDescription]);
            watch(child, "AXValueDescription", a[kValueDescription]);
        } else if (role == "AXSlider" && lower == "pan") {
            out.panRaw = valueString(a[kValue]);
            out.panDisplay = str(a[kValueDescription]);
        } else if (role == "AXSlider" && (lower == "sendknob" || lower == "send knob")) {
            // A knob can come before or after its row among the children, so pairing waits until
            // both lists are complete.
            knobs.push_back(Knob{frameOf(a[kPosition], a[kSize]), str(a[kValueDescription])});
        } else if (role == "AXButton" || role == "AXPopUpButton") {
            // The order of these tests decides what a bus button is. "Bus 3" is the output if its
            // help starts with "Output slot" or mentions an output; it becomes the input bus only
            // after those tests fail and the help starts with "Input slot".
            if (text::startsWith(help, "Output slot") || description == "Stereo Output") {
                out.output = description;
            } else if (text::startsWith(description, "Bus ") &&
                       text::contains(text::lowercase(help), "output")) {
                out.output = description;
            } else if (text::startsWith(help, "Input slot") && text::startsWith(description, "Bus ")) {
                out.inputBus = description;
            }
        } else if (role == "AXGroup") {
            // The group's own children: "bypass" (and, for inserts, "open"), one read each.
            bool hasOpen = false;
            std::optional<AXValue> bypassValue;
            bool hasBypass = false;
            auto isInsertCandidate = !isAutomationOrEmptySlot(lower);
            auto bus = sendRowBusNumber(description);
            // Groups that can be neither a send nor an insert are not looked into, which saves a
            // read for each of their children.
            if (bus || isInsertCandidate) {
                for (const auto& sub : elementsOf(a[kChildren])) {
                    auto v = copyAttributes(sub, {"AXDescription", "AXValue"});
                    auto subLower = text::lowercase(textOf(v[0]) ? *textOf(v[0]) : "");
                    if (subLower == "open") hasOpen = true;
                    if (subLower == "bypass" && !hasBypass) {
                        hasBypass = true;
                        bypassValue = v[1];
                    }
                }
            }
            Rect frame = frameOf(a[kPosition], a[kSize]);
            // A bus number is tested first, so a group that has one is a send even if it also has
            // the children of an insert. A row without a "bypass" child counts as not bypassed.
            if (bus) {
                // The label is rebuilt from the number, so one bus is spelled the same in each
                // read and mergeStrip can compare the labels.
                rows.push_back(SendRow{"Bus " + std::to_string(*bus), checkboxValue(bypassValue), frame});
            } else if (isInsertCandidate && hasOpen && hasBypass) {
                inserts.push_back(Insert{description, checkboxValue(bypassValue), frame.minY() - stripTop});
            }
        }
    }
    if (!name || name->empty()) return std::nullopt;
    out.name = *name;

    std::vector<Rect> rowFrames, knobFrames;
    for (const auto& r : rows) rowFrames.push_back(r.frame);
    for (const auto& k : knobs) knobFrames.push_back(k.frame);
    // Indices are sorted instead of the rows, because rowFrames and the pairing use the original
    // positions. Rows at heights 300 and 260 give the order 1, 0.
    std::vector<std::size_t> order(rows.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return rows[a].frame.minY() < rows[b].frame.minY();
    });
    for (auto i : order) {
        MixerStripSnapshot::Send send;
        send.bus = rows[i].label;
        // A row that no knob is paired with is still kept as a send, without a level.
        if (auto k = pairedSendKnobIndex(i, rowFrames, knobFrames)) send.levelDisplay = knobs[*k].value;
        send.isBypassed = rows[i].bypassed;
        out.sends.push_back(std::move(send));
    }
    std::stable_sort(inserts.begin(), inserts.end(),
                     [](const Insert& a, const Insert& b) { return a.y < b.y; });
    // Numbered from 0 at the top, for this read alone; mergeStrip numbers the plugins again when
    // it joins two halves.
    for (std::size_t i = 0; i < inserts.size(); ++i)
        out.plugins.push_back(MixerStripSnapshot::Plugin{static_cast<int>(i), inserts[i].name,
                                                         inserts[i].bypassed, inserts[i].y});
    return out;
}

}  // namespace velmora
