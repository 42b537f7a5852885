/*
 * Routes the shown channel strips: it builds the output and send menus as accessibility nodes and
 * carries out presses, knob writes and Escape by changing the project's tracks. Pressing the
 * output or send slot opens a menu under a fresh generation number, the view functions put that
 * number into the node keys, and a press on an item must carry the current number before it acts.
 * A pick then edits the selected track and adds an aux where the bus has none. Outputs are kept as
 * text, "Bus 3" or the main output's title, and the number is parsed back out wherever a route is
 * followed.
 */
#include <algorithm>
#include <cmath>
#include <set>

#include "base/Text.hpp"
#include "platform/KeyCodes.hpp"
#include "sim/logic/SimLogic.hpp"
#include "sim/logic/controls/SendKnobLaw.hpp"
#include "sim/logic/inspector/SimInspector.hpp"

namespace velmora::sim {

namespace {
// Bounds the menus and the picks alike: buses 1 to 16 are listed, and a picked number outside that
// range changes nothing.
constexpr int kBusCount = 16;
constexpr double kItem = 22;
// Menu keys run prefix, generation, item path, as in "inspector/outmenu/4/bus/3". The handlers cut
// off the prefix and split the rest on "/", so the views and the handlers have to agree on this
// layout.
const std::string kMenuPrefix = "inspector/outmenu/";
const std::string kSendMenuPrefix = "inspector/sendmenu/";

// Whether routing `track`'s output to `bus` would come back into it: the track takes its input from
// the bus, or the aux taking the bus leads, through its output and the auxes it reaches, back to it.
bool feedsBack(const SimProject& project, const SimTrack& track, int bus) {
    if (track.input == "Bus " + std::to_string(bus)) return true;
    // Other auxes may already form a ring that leaves this track out, and the walk would circle in
    // it without end. Meeting an aux a second time stops it with false.
    std::set<int> visited;
    // Each turn moves one aux further. Say track 7 is to play to bus 3, the aux of bus 3 plays to
    // "Bus 5", and track 7 itself is the aux of bus 5: the second turn meets id 7 and returns
    // true.
    for (const SimTrack* aux = project.auxOfBus(bus); aux; aux = project.auxOfBus(bus)) {
        if (aux->id == track.id) return true;
        if (!visited.insert(aux->id).second || !text::startsWith(aux->output, "Bus ")) return false;
        auto next = text::parseInteger(aux->output.substr(4));
        // A number that does not parse or lies outside 1 to 999 ends the route, which also keeps
        // the cast to int in range.
        if (!next || *next <= 0 || *next > 999) return false;
        bus = static_cast<int>(*next);
    }
    // Reached when a bus on the route has no aux, so nothing carries the signal on.
    return false;
}

// A surround project's channels play to "Surround" where a stereo project's play to "Stereo Output".
std::string mainOutputTitle(const SimProject& project) {
    return text::startsWith(project.outputRouting, "Surround") ? "Surround" : "Stereo Output";
}
}  // namespace

NodeSpec SimInspector::outputMenuView(Rect anchor) const {
    const SimProject& project = logic_.project();
    const SimTrack* track = project.track(project.selectedTrackId);
    const std::string base = kMenuPrefix + std::to_string(outputMenu_);
    // The menu hangs from the anchor's lower left corner, with rows at y, y + 22 and y + 44. A
    // submenu starts 200 points to the right, level with the row that owns it.
    const double x = anchor.minX(), y = anchor.maxY();
    auto item = [&](const std::string& key, const std::string& title, double top, double left = 0) {
        NodeSpec n(key, "AXMenuItem");
        n.set("AXTitle", title).set("AXEnabled", true).frame(makeRect(x + left, top, 200, kItem));
        n.actions = {"AXPress", "AXCancel"};
        return n;
    };
    NodeSpec menu(base, "AXMenu");
    menu.frame(makeRect(x, y, 200, 3 * kItem));
    menu.actions = {"AXCancel"};
    menu.add(item(base + "/none", "No Output", y));

    NodeSpec output = item(base + "/output", "Output", y + kItem);
    NodeSpec outputSub(base + "/output/sub", "AXMenu");
    outputSub.frame(makeRect(x + 200, y + kItem, 200, kItem));
    const std::string mainOutput = mainOutputTitle(project);
    NodeSpec stereo = item(base + "/output/stereo", mainOutput, y + kItem, 200);
    // The tick compares the stored text, so the title has to come from the same mainOutputTitle()
    // that pickOutput() stores.
    stereo.set("AXMenuItemMarkChar", track && track->output == mainOutput ? "\u2713" : "");
    outputSub.add(std::move(stereo));
    output.add(std::move(outputSub));
    menu.add(std::move(output));

    NodeSpec bus = item(base + "/bus", "Bus", y + 2 * kItem);
    NodeSpec busSub(base + "/bus/sub", "AXMenu");
    busSub.frame(makeRect(x + 200, y + 2 * kItem, 200, kBusCount * kItem));
    for (int n = 1; n <= kBusCount; ++n) {
        std::string title = "Bus " + std::to_string(n);
        if (const SimTrack* aux = project.auxOfBus(n)) title += " \u2192 " + aux->name;
        // Bus 1 gets top y + 44, level with the "Bus" row, and bus 16 gets y + 374, so its lower
        // edge at y + 396 meets the foot of the submenu.
        NodeSpec entry = item(base + "/bus/" + std::to_string(n), title, y + (1 + n) * kItem, 200);
        // A strip cannot output to a bus that would feed it back into itself (the bus it takes its
        // input from, or one whose aux leads back to it): Logic greys that item out.
        if (track && feedsBack(project, *track, n)) entry.set("AXEnabled", false);
        entry.set("AXMenuItemMarkChar", track && track->output == "Bus " + std::to_string(n) ? "\u2713" : "");
        busSub.add(std::move(entry));
    }
    bus.add(std::move(busSub));
    menu.add(std::move(bus));
    return menu;
}

NodeSpec SimInspector::sendMenuView(Rect anchor) const {
    const SimProject& project = logic_.project();
    const std::string base = kSendMenuPrefix + std::to_string(sendMenu_);
    const double x = anchor.minX(), y = anchor.maxY();
    auto item = [&](const std::string& key, const std::string& title, double top, double left = 0) {
        NodeSpec n(key, "AXMenuItem");
        n.set("AXTitle", title).set("AXEnabled", true).frame(makeRect(x + left, top, 200, kItem));
        n.actions = {"AXPress", "AXCancel"};
        return n;
    };
    NodeSpec menu(base, "AXMenu");
    menu.frame(makeRect(x, y, 200, 2 * kItem));
    menu.actions = {"AXCancel"};
    menu.add(item(base + "/nosend", "No Send", y));
    NodeSpec bus = item(base + "/bus", "Bus", y + kItem);
    NodeSpec busSub(base + "/bus/sub", "AXMenu");
    busSub.frame(makeRect(x + 200, y + kItem, 200, kBusCount * kItem));
    for (int n = 1; n <= kBusCount; ++n) {
        std::string title = "Bus " + std::to_string(n);
        if (const SimTrack* aux = project.auxOfBus(n)) title += " \u2192 " + aux->name;
        // One row fewer stands above "Bus" here than in the output menu, hence n rows down instead
        // of 1 + n.
        busSub.add(item(base + "/bus/" + std::to_string(n), title, y + n * kItem, 200));
    }
    bus.add(std::move(busSub));
    menu.add(std::move(bus));
    return menu;
}

// A result of nullopt means the key belongs neither to the send slot nor to a send menu, and
// performAction() carries on with it; any other result ends the action there.
std::optional<AXError> SimInspector::pressSendMenu(SimNode& node, const std::string& action) {
    const std::string& key = node.key;
    if (key == stripKey("selected") + "/sendslot") {
        if (action != "AXPress") return AXError::Success;
        // Both menus draw on one counter, so a newly opened menu does not reuse the number of an
        // earlier one of either kind. Pressing the slot while the menu is open keeps the same menu
        // and its keys.
        if (sendMenu_ == 0) sendMenu_ = ++menuGeneration_;
        logic_.refresh();
        return AXError::Success;
    }
    if (!text::startsWith(key, kSendMenuPrefix)) return std::nullopt;
    auto parts = text::split(key.substr(kSendMenuPrefix.size()), "/");
    // A node kept from menu 4 after the menu was reopened as 5 still has "4" in its key and is
    // answered as an element that no longer exists.
    if (sendMenu_ == 0 || parts.empty() || parts[0] != std::to_string(sendMenu_))
        return AXError::InvalidUIElement;
    parts.erase(parts.begin());
    if (action == "AXCancel" || (action == "AXPress" && parts.size() == 1 && parts[0] == "nosend")) {
        sendMenu_ = 0;
        logic_.refresh();
        return AXError::Success;
    }
    // What remains to handle is a path such as {"bus", "3"}. Pressing the "Bus" row or the submenu
    // node is accepted but leaves the menu open.
    if (action != "AXPress" || parts.size() != 2 || parts[0] != "bus" || parts[1] == "sub")
        return AXError::Success;
    SimProject& project = logic_.project();
    SimTrack* track = project.track(project.selectedTrackId);
    auto n = text::parseInteger(parts[1]);
    sendMenu_ = 0;
    if (track && n && *n > 0 && *n <= kBusCount) {
        const int bus = static_cast<int>(*n);
        // Picking a bus the track already sends to keeps the existing send and its level; the list
        // gets no second entry.
        if (std::find(track->sendBuses.begin(), track->sendBuses.end(), bus) == track->sendBuses.end()) {
            track->sendBuses.push_back(bus);
            track->sendDb[bus] = -INFINITY;  // a new send starts off
        }
        if (!project.auxOfBus(bus)) project.addAuxForBus(bus);
    }
    logic_.refresh();
    return AXError::Success;
}

void SimInspector::pickOutput(const std::vector<std::string>& itemPath) {
    SimProject& project = logic_.project();
    SimTrack* track = project.track(project.selectedTrackId);
    // The menu closes before outputPicksIgnored is looked at, so it goes away whether or not the
    // pick takes effect.
    outputMenu_ = 0;
    if (outputPicksIgnored) {
        logic_.refresh();
        return;
    }
    if (track && itemPath.size() == 2 && itemPath[0] == "output" && itemPath[1] == "stereo") {
        track->output = mainOutputTitle(project);
    } else if (track && itemPath.size() == 2 && itemPath[0] == "bus") {
        auto n = text::parseInteger(itemPath[1]);
        // The loop check is made again at the moment of the change, apart from the greyed state of
        // the menu item, so a pick that would feed back leaves the output as it was.
        if (n && *n > 0 && *n <= kBusCount && !feedsBack(project, *track, static_cast<int>(*n))) {
            track->output = "Bus " + itemPath[1];
            if (!project.auxOfBus(static_cast<int>(*n))) project.addAuxForBus(static_cast<int>(*n));
        }
    }
    logic_.refresh();
}

std::optional<AXError> SimInspector::performAction(SimNode& node, const std::string& action) {
    // The box headers and the send menu get the first try; the code below sees a key when both
    // return nullopt.
    if (auto folded = foldBox(node, action)) return folded;
    if (auto send = pressSendMenu(node, action)) return send;
    const std::string& key = node.key;
    if (key == stripKey("selected") + "/output" && (action == "AXPress" || action == "AXShowMenu")) {
        const SimTrack* track = logic_.project().track(logic_.project().selectedTrackId);
        if (!track || track->kind == TrackKind::Output) return AXError::Success;
        if (outputMenu_ == 0) outputMenu_ = ++menuGeneration_;
        logic_.refresh();
        return AXError::Success;
    }
    std::vector<std::string> rest;
    if (SimTrack* track = trackOfStripKey(key, rest)) {
        if (rest.size() == 2 && rest[0] == "sendknob" &&
            (action == "AXIncrement" || action == "AXDecrement")) {
            auto bus = text::parseInteger(rest[1]);
            if (!bus || *bus <= 0 || *bus > 999) return AXError::Success;
            const int n = static_cast<int>(*bus);
            // Touching a send brings its bus's aux up beside the strip.
            logic_.project().inspectorBesideSend = {track->id, n};
            // A send with no stored level counts as 0 dB, the same reading as
            // SimMixer::sendLevelDb().
            double db = track->sendDb.count(n) ? track->sendDb[n] : 0.0;
            // Steps are 0.1 dB with a ceiling of +6, so 5.95 goes up to 6.0. A send at -INFINITY
            // is not moved by steps; writing a value to the knob can raise it.
            if (std::isfinite(db))
                track->sendDb[n] = std::min(6.0, db + (action == "AXIncrement" ? 0.1 : -0.1));
            logic_.refresh();
            return AXError::Success;
        }
        if (rest.size() == 2 && rest[0] == "automation" && rest[1] == "power" && action == "AXPress") {
            track->automationPower = !track->automationPower;
            // Switching automation power on also puts the track into the Arrange; switching it off
            // leaves it there.
            if (track->automationPower) track->inArrange = true;
            logic_.refresh();
            return AXError::Success;
        }
    }
    if (!text::startsWith(key, kMenuPrefix)) return std::nullopt;
    auto parts = text::split(key.substr(kMenuPrefix.size()), "/");
    if (outputMenu_ == 0 || parts.empty() || parts[0] != std::to_string(outputMenu_))
        return AXError::InvalidUIElement;
    parts.erase(parts.begin());
    if (action == "AXCancel") {
        outputMenu_ = 0;
        logic_.refresh();
        return AXError::Success;
    }
    if (action != "AXPress") return AXError::Success;
    if (parts.size() == 1 && parts[0] == "none") {
        outputMenu_ = 0;
        logic_.refresh();
    } else if (parts.size() == 2 && parts[1] != "sub") {
        auto enabled = node.attributes.find("AXEnabled");
        // A press on a greyed item reports success but changes nothing, and the menu stays open.
        if (enabled != node.attributes.end() && enabled->second.boolean() && !*enabled->second.boolean())
            return AXError::Success;
        pickOutput(parts);
    }
    return AXError::Success;
}

const SimTrack* SimInspector::besideAux() const {
    const SimProject& project = logic_.project();
    const SimTrack* selected = project.track(project.selectedTrackId);
    if (!selected || selected->kind == TrackKind::Output) return nullptr;
    // The send touched last wins, provided it belongs to the selected track. If its bus has no
    // aux, the search falls through to the bus the track plays to.
    if (project.inspectorBesideSend.first == selected->id)
        if (const SimTrack* aux = project.auxOfBus(project.inspectorBesideSend.second)) return aux;
    if (text::startsWith(selected->output, "Bus "))
        if (auto bus = text::parseInteger(selected->output.substr(4)); bus && *bus > 0 && *bus < 1000)
            return project.auxOfBus(static_cast<int>(*bus));
    return nullptr;
}

SimTrack* SimInspector::trackOfStripKey(const std::string& key, std::vector<std::string>& rest) {
    const std::string prefix = "inspector/strip/";
    if (!text::startsWith(key, prefix)) return nullptr;
    auto parts = text::split(key.substr(prefix.size()), "/");
    if (parts.size() < 2) return nullptr;
    SimProject& project = logic_.project();
    SimTrack* track = nullptr;
    if (parts[0] == "selected") track = project.track(project.selectedTrackId);
    // besideAux() hands out a const track, so it is looked up again by id to get one that can be
    // changed.
    if (parts[0] == "beside")
        if (const SimTrack* aux = besideAux()) track = project.track(aux->id);
    // For "inspector/strip/selected/sendknob/3" this leaves {"sendknob", "3"}. It is filled even
    // when no track was found, so callers test the returned pointer first.
    rest.assign(parts.begin() + 1, parts.end());
    return track;
}

std::optional<AXError> SimInspector::writeAttribute(SimNode& node, const std::string& attribute,
                                                    const AXValue& value) {
    std::vector<std::string> rest;
    SimTrack* track = trackOfStripKey(node.key, rest);
    if (!track || rest.size() != 2 || rest[0] != "sendknob") return std::nullopt;
    if (attribute != "AXValue") return AXError::AttributeUnsupported;
    auto bus = text::parseInteger(rest[1]);
    const double* raw = value.number();
    // The finite test has to come before the clamp and the cast, because a NaN would pass through
    // std::clamp and its cast to an integer is undefined.
    if (!bus || *bus <= 0 || *bus > 999 || !raw || !std::isfinite(*raw)) return AXError::IllegalArgument;
    // The value is held between 0 and kMax and its fraction cut off, so 10.9 becomes position 10
    // and -5 becomes 0.
    const auto position =
        static_cast<std::int64_t>(std::clamp(*raw, 0.0, static_cast<double>(SendKnobLaw::kMax)));
    track->sendDb[static_cast<int>(*bus)] = SendKnobLaw::dbForRaw(position);
    logic_.refresh();
    return AXError::Success;
}

bool SimInspector::handleEvent(const InputEvent& event) {
    // Escape is consumed only while a menu is open; otherwise false is returned and the key stays
    // unhandled here.
    if (event.type == EventType::KeyDown && event.keyCode == keycode::Escape &&
        (outputMenu_ > 0 || sendMenu_ > 0)) {
        outputMenu_ = 0;
        sendMenu_ = 0;
        logic_.refresh();
        return true;
    }
    return false;
}

}  // namespace velmora::sim
