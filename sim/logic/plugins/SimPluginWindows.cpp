/*
 * Simulates the windows that plug-ins open: it builds their accessibility nodes and answers reads,
 * writes, presses and mouse or key events on them. A node's key, such as "plugwin/4/ctl/2",
 * carries the window id and the control, and the handlers parse the same key the builders wrote.
 * Each window has an entry in `windows_` and one in the shared state under the same id, and the
 * two must change together. Most actions answer at once and take effect in a callback given to
 * later(), which looks the window up again by id because it may have closed by then. Parameter
 * values live in `parameters_`; bypass and side chain choices are kept here by track and slot.
 */
#include "sim/logic/plugins/SimPluginWindows.hpp"

#include <algorithm>
#include <cmath>

#include "platform/KeyCodes.hpp"
#include "sim/logic/SimLogic.hpp"
#include "sim/logic/inspector/SimInspector.hpp"
#include "sim/logic/plugins/SimPluginFace.hpp"

namespace velmora::sim {

namespace {
// These two equal the constants in SimPluginFace. The editor's body is placed by these and its
// cells by those, so changing one pair alone would shift the controls against their group.
constexpr double kTitleBar = 22;
constexpr double kHeader = 30;
constexpr double kRow = 24;
constexpr int kBusItems = 8;

// Has no trailing slash. Code that matches a window's inner nodes adds one, or "plugwin/1" would
// also match "plugwin/12".
std::string windowPrefix(int id) {
    return "plugwin/" + std::to_string(id);
}

// Covers only the strip of the selected track, so a slot key says nothing about which track it
// means; callers look up the selection.
std::string slotPrefix() {
    return SimInspector::stripKey("selected") + "/insert/";
}

// "…/insert/3" → 3; nothing for the empty slot or any other key.
std::optional<std::size_t> slotIndex(const std::string& key, std::string* rest = nullptr) {
    const std::string prefix = slotPrefix();
    if (key.rfind(prefix, 0) != 0) return std::nullopt;
    std::string tail = key.substr(prefix.size());
    // Without a slash the whole tail is taken as digits. "…/insert/3/bypass" gives 3 and leaves
    // "bypass" in `rest`.
    const auto slash = tail.find('/');
    const std::string digits = tail.substr(0, slash);
    // Must come before the conversion below, which throws on text that does not start with a
    // number.
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    if (rest) *rest = slash == std::string::npos ? "" : tail.substr(slash + 1);
    return static_cast<std::size_t>(std::stoul(digits));
}

// Takes copies so that both can be lowered in place. The cast to unsigned char is needed because
// tolower is undefined for negative char values.
bool sameText(std::string a, std::string b) {
    auto lower = [](std::string& s) {
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    lower(a);
    lower(b);
    return a == b;
}
}  // namespace

// Decides whether the header gets a Side Chain pop-up. The match is exact, including case.
bool SimPluginWindows::takesSideChain(const std::string& plugin) {
    return plugin == "Compressor" || plugin == "Noise Gate" || plugin == "Multipressor";
}

// The position in this list is the number in a menu item's key, and a press looks the list up
// again by it, so both sides must use this one order. With two suitable tracks "Internal" is 0,
// the tracks 1 and 2, and "Bus 1" is 3.
std::vector<std::string> SimPluginWindows::sideChainSources() const {
    std::vector<std::string> out{"Internal"};
    for (const auto* t : logic_.project().shownTracks())
        if (t->kind == TrackKind::Audio || t->kind == TrackKind::Instrument || t->kind == TrackKind::Aux)
            out.push_back(t->name);
    for (int bus = 1; bus <= kBusItems; ++bus) out.push_back("Bus " + std::to_string(bus));
    return out;
}

// A slot without an entry counts as "Internal", so nothing needs storing until a source is chosen.
std::string SimPluginWindows::sideChain(int trackId, std::size_t slot) const {
    auto it = sideChains_.find({trackId, slot});
    return it == sideChains_.end() ? "Internal" : it->second;
}

// Returns a copy; changes to it do not reach `windows_`. Use window() to alter one.
std::optional<SimPluginWindows::Window> SimPluginWindows::windowOf(int trackId, std::size_t slot) const {
    for (const auto& w : windows_)
        if (w.trackId == trackId && w.slot == slot) return w;
    return std::nullopt;
}

// The pointer leads into `windows_` and must not be kept while windows are added or removed.
// Callbacks therefore capture the id and call this again.
SimPluginWindows::Window* SimPluginWindows::window(int id) {
    for (auto& w : windows_)
        if (w.id == id) return &w;
    return nullptr;
}

// Accepts both the window node's key and the keys of its inner nodes. 0 means that no open plug-in
// window matches, so 0 can't serve as a plug-in window's id.
int SimPluginWindows::windowIdOfKey(const std::string& key) const {
    for (const std::string prefix : {"plugwin/", "window/"}) {
        if (key.rfind(prefix, 0) != 0) continue;
        try {
            // Parsing stops at the next slash, so "plugwin/12/close" gives 12. Text without a
            // number, or one too large, throws and ends up as 0.
            const int id = std::stoi(key.substr(prefix.size()));
            for (const auto& w : windows_)
                if (w.id == id) return id;
        } catch (...) {
        }
    }
    return 0;
}

// Keys under "plugwin/" are made only for these windows and are claimed outright. "window/" keys
// may belong to other windows, so they count only when the id is one of ours. Of a slot's nodes
// only "open" and "bypass" are claimed.
bool SimPluginWindows::owns(const std::string& nodeKey) const {
    std::string rest;
    if (slotIndex(nodeKey, &rest) && (rest == "open" || rest == "bypass")) return true;
    if (nodeKey.rfind("plugwin/", 0) == 0) return true;
    return nodeKey.rfind("window/", 0) == 0 && windowIdOfKey(nodeKey) != 0;
}

// --- view -------------------------------------------------------------------------------------

std::size_t SimPluginWindows::shownSlots(std::size_t filled) const {
    // Makes the insert slots of a newly selected track appear one after another. Although const,
    // it records the selection and its time, so the first call after a change of track starts the
    // count anew.
    const auto now = logic_.clock().now();
    const int selected = logic_.project().selectedTrackId;
    if (selected != shownTrack_) {
        shownTrack_ = selected;
        selectionChangedAt_ = now;
        // The callbacks do nothing themselves; they put an event at each moment when another slot
        // is due.
        if (config_.slotFillStep > Clock::Duration::zero())
            for (std::size_t k = 1; k <= filled; ++k)
                logic_.later(config_.slotFillStep * static_cast<int>(k), [] {});
    }
    // No step means the slots show at once, and leaving here also keeps zero out of the division
    // below.
    if (config_.slotFillStep <= Clock::Duration::zero()) return filled;
    const auto elapsed = now - selectionChangedAt_;
    // Counts whole steps only: with a step of 50 ms, 120 ms after the selection two slots show, or
    // fewer if fewer are filled.
    return std::min<std::size_t>(filled, static_cast<std::size_t>(elapsed / config_.slotFillStep));
}

// Removes the slots that are not due yet from a strip already built, together with the insert bars
// of the same number. Children with other keys stay, and the order is kept.
void SimPluginWindows::decorateStrip(NodeSpec& strip) const {
    const SimTrack* track = logic_.project().track(logic_.project().selectedTrackId);
    // With no selected track the count is 0, so numbered slots and their bars are left out.
    const std::size_t filled = track ? track->plugins.size() : 0;
    const std::size_t shown = shownSlots(filled);
    std::vector<NodeSpec> kept;
    for (auto& child : strip.children) {
        auto index = slotIndex(child.key);
        if (!index) {
            // The insert bar below a slot goes with the slot.
            const std::string barPrefix = SimInspector::stripKey("selected") + "/insertbar/";
            if (child.key.rfind(barPrefix, 0) == 0 && std::stoul(child.key.substr(barPrefix.size())) >= shown)
                continue;
            kept.push_back(std::move(child));
            continue;
        }
        if (*index >= shown) continue;
        kept.push_back(std::move(child));
    }
    strip.children = std::move(kept);
}

// Each item's key ends in its index in sideChainSources(), which performAction() reads back. Items
// are 22 points high from 28 below the title bar, so 11 sources make a menu 242 points high.
NodeSpec SimPluginWindows::sideChainMenu(const Window& w, Rect frame) const {
    const std::string p = windowPrefix(w.id);
    const double top = frame.minY() + kTitleBar;
    NodeSpec menu(p + "/sidechain/menu", "AXMenu");
    menu.actions = {"AXCancel"};
    const auto sources = sideChainSources();
    double y = top + 28;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        NodeSpec item(p + "/sidechain/menu/" + std::to_string(i), "AXMenuItem");
        item.set("AXTitle", sources[i]).set("AXEnabled", true);
        item.frame(makeRect(frame.minX() + 220, y, 160, 22));
        item.actions = {"AXPress"};
        menu.add(std::move(item));
        y += 22;
    }
    menu.frame(makeRect(frame.minX() + 220, top + 28, 160, y - top - 28));
    return menu;
}

// In the detached setting the open side chain menu hangs at the top level instead of under its
// button. windowContent() leaves it out under the same setting, so the menu appears in one place
// only.
void SimPluginWindows::contributeTopLevel(std::vector<NodeSpec>& topLevel) const {
    if (!config_.sideChainMenuDetached) return;
    for (const auto& w : windows_) {
        if (!w.sideChainMenuOpen) continue;
        // The frame is kept in the shared state, not in the window entry, so it has to be found
        // there by id.
        for (const auto& sw : logic_.state().windows)
            if (sw.id == w.id) topLevel.push_back(sideChainMenu(w, sw.frame));
    }
}

// Builds the header, the body for the current view and the close button. The returned holder has
// no key and only carries these children; decorateWindow() moves them into the real window node.
NodeSpec SimPluginWindows::windowContent(const Window& w, Rect frame) const {
    const std::string p = windowPrefix(w.id);
    NodeSpec header(p + "/header", "AXGroup");
    const double top = frame.minY() + kTitleBar;
    header.set("AXDescription", "header").frame(makeRect(frame.minX(), top, frame.size.width, kHeader));
    NodeSpec plugin(p + "/plugin", "AXMenuButton");
    // The title may be replaced by configuration, while the parameters are still looked up under
    // the plug-in's own name.
    plugin.set("AXDescription", "plug-in")
        .set("AXTitle", config_.headerNames.count(w.plugin) ? config_.headerNames.at(w.plugin) : w.plugin)
        .frame(makeRect(frame.minX() + 8, top + 4, 160, 22));
    plugin.actions = {"AXPress", "AXShowMenu"};
    NodeSpec bypass(p + "/bypass", "AXCheckBox");
    bypass.set("AXDescription", "bypass")
        .set("AXValue", bypassed_.count({w.trackId, w.slot}) ? 1 : 0)
        .frame(makeRect(frame.minX() + 176, top + 4, 22, 22));
    bypass.actions = {"AXPress"};
    NodeSpec view(p + "/view", "AXMenuButton");
    view.set("AXDescription", "view")
        .set("AXValue", w.view)
        .frame(makeRect(frame.maxX() - 120, top + 4, 110, 22));
    view.actions = {"AXPress", "AXShowMenu"};
    // The menu exists in the tree only while it is open, so opening and closing it is just a flag
    // that the next build reads.
    if (w.viewMenuOpen) {
        NodeSpec menu(p + "/view/menu", "AXMenu");
        menu.frame(makeRect(frame.maxX() - 120, top + 28, 140, 48));
        menu.actions = {"AXCancel"};
        double y = top + 28;
        for (const std::string title : {"Editor", "Controls"}) {
            NodeSpec item(p + "/view/menu/" + title, "AXMenuItem");
            item.set("AXTitle", title)
                .set("AXEnabled", true)
                .set("AXMenuItemMarkChar", title == w.view ? "\u2713" : "");
            item.frame(makeRect(frame.maxX() - 120, y, 140, 22));
            item.actions = {"AXPress"};
            menu.add(std::move(item));
            y += 24;
        }
        view.add(std::move(menu));
    }
    header.add(std::move(plugin)).add(std::move(bypass)).add(std::move(view));
    if (takesSideChain(w.plugin)) {
        NodeSpec side(p + "/sidechain", "AXPopUpButton");
        side.set("AXDescription", "Side Chain")
            .set("AXHelp", "Side Chain Source: choose the signal that drives the detector")
            .set("AXValue", sideChain(w.trackId, w.slot))
            .frame(makeRect(frame.minX() + 220, top + 4, 160, 22));
        side.settable = {"AXValue"};
        side.actions = {"AXPress", "AXShowMenu"};
        // Left out when detached, because contributeTopLevel() then adds the same node, with the
        // same key, elsewhere.
        if (w.sideChainMenuOpen && !config_.sideChainMenuDetached) side.add(sideChainMenu(w, frame));
        header.add(std::move(side));
    }
    // What remains under the title bar and the header: a window 600 points high leaves 548 for the
    // body.
    const Rect body = makeRect(frame.minX(), top + kHeader, frame.size.width, frame.maxY() - top - kHeader);
    // Any view name other than "Controls" shows the editor.
    NodeSpec content = w.view == "Controls" ? controlsContent(w, body) : editorContent(w, frame, body);
    NodeSpec closeButton(p + "/close", "AXButton");
    closeButton.set("AXSubrole", "AXCloseButton")
        .set("AXDescription", "close")
        .frame(makeRect(frame.minX() + 8, frame.minY() + 4, 14, 14));
    closeButton.actions = {"AXPress"};
    NodeSpec group(p, "AXGroup");
    group.frame(makeRect(frame.minX(), top, frame.size.width, frame.size.height - kTitleBar));
    group.add(std::move(header));
    // Logic's Controls table sits in a scroll area right below the window; the editor is in the group.
    const bool controls = w.view == "Controls";
    // The content is moved exactly once, either here into the group or below into the holder
    // beside it. Both tests must stay opposites, or a moved-from node would be added.
    if (!controls) group.add(std::move(content));
    // The close button is a direct child of the window, as on every standard window.
    NodeSpec holder;
    holder.children.push_back(std::move(closeButton));
    holder.children.push_back(std::move(group));
    if (controls) holder.children.push_back(std::move(content));
    return holder;
}

// Id 0 stands for the window that holds the mixer strip, which is thinned out; another id gets the
// plug-in window's content if it is one of ours, and stays as it is otherwise.
void SimPluginWindows::decorateWindow(int windowId, NodeSpec& window) const {
    if (windowId == 0) {
        // A std::function because the lambda calls itself. The walk does not go down into a strip
        // it has found, since decorateStrip() handles that one's children.
        std::function<void(NodeSpec&)> visit = [&](NodeSpec& node) {
            if (node.key == SimInspector::stripKey("selected")) {
                decorateStrip(node);
                return;
            }
            for (auto& child : node.children) visit(child);
        };
        visit(window);
        return;
    }
    for (const auto& w : windows_) {
        if (w.id != windowId) continue;
        // Stays empty if the shared state has no window of this id; the nodes are then still
        // built, but around the origin.
        Rect frame = makeRect(0, 0, 0, 0);
        for (const auto& sw : logic_.state().windows)
            if (sw.id == w.id) frame = sw.frame;
        NodeSpec holder = windowContent(w, frame);
        for (auto& child : holder.children) window.add(std::move(child));
    }
}

// --- behaviour --------------------------------------------------------------------------------

std::optional<AXResult<AXValue>> SimPluginWindows::readAttribute(SimNode& node,
                                                                 const std::string& attribute) {
    // While a detached menu is open, the application reports it as its focused element, which is
    // how a client can find a menu that is not under its button. The `valid` test skips a node
    // that has left the tree.
    if (config_.sideChainMenuDetached && attribute == "AXFocusedUIElement" && node.role() == "AXApplication")
        for (const auto& w : windows_)
            if (w.sideChainMenuOpen)
                if (auto menu = logic_.accessibility().nodeByKey(logic_.pid(),
                                                                 windowPrefix(w.id) + "/sidechain/menu");
                    menu && menu->valid)
                    return AXResult<AXValue>{AXError::Success,
                                             AXValue(logic_.accessibility().elementFor(menu))};
    // The 6 is the length of "/table"; the size test keeps the subtraction from wrapping on
    // shorter keys.
    if (attribute == "AXRows" && node.key.size() > 6 &&
        node.key.compare(node.key.size() - 6, 6, "/table") == 0 && windowIdOfKey(node.key) != 0) {
        // Logic's tables list their rows in one attribute.
        AXValueList rows;
        for (const auto& child : node.children)
            if (child->valid && child->role() == "AXRow")
                rows.push_back(AXValue(logic_.accessibility().elementFor(child)));
        return AXResult<AXValue>{AXError::Success, AXValue(rows)};
    }
    if (attribute == "AXVisibleRows" && node.key.size() > 6 &&
        node.key.compare(node.key.size() - 6, 6, "/table") == 0 && windowIdOfKey(node.key) != 0) {
        // The rows that lie inside the scroll area.
        auto area = node.parent.lock();
        // The parent is held weakly and may be gone; without the scroll area there is nothing to
        // measure the rows against.
        if (!area) return AXResult<AXValue>::failure(AXError::NoValue);
        const Rect shown = area->frame();
        AXValueList rows;
        for (const auto& child : node.children) {
            if (!child->valid || child->role() != "AXRow") continue;
            const Rect f = child->frame();
            // A row counts only if it lies wholly inside the area, with half a point of tolerance
            // for rounding. One cut by the edge is left out.
            if (f.minY() >= shown.minY() - 0.5 && f.maxY() <= shown.maxY() + 0.5)
                rows.push_back(AXValue(logic_.accessibility().elementFor(child)));
        }
        return AXResult<AXValue>{AXError::Success, AXValue(rows)};
    }
    // The tree holds the values from when it was built, but a lagging readout depends on the time
    // of the read, so liveReadout() works it out now. It declines other nodes, and their stored
    // attribute stands.
    if (attribute == "AXValue" || attribute == "AXValueDescription") {
        const int id = windowIdOfKey(node.key);
        if (const Window* w = id ? window(id) : nullptr; w && node.key.rfind(windowPrefix(id) + "/", 0) == 0)
            if (auto live = liveReadout(*w, node.key.substr(windowPrefix(id).size() + 1), attribute))
                return live;
    }
    // The button sits under the "plugwin/" prefix while the window node uses "window/", so the id
    // is carried over from one key to the other.
    if (node.key.rfind("window/", 0) == 0 && attribute == "AXCloseButton") {
        const int id = windowIdOfKey(node.key);
        auto button = logic_.accessibility().nodeByKey(logic_.pid(), windowPrefix(id) + "/close");
        if (!button || !button->valid) return AXResult<AXValue>::failure(AXError::NoValue);
        return AXResult<AXValue>{AXError::Success, AXValue(logic_.accessibility().elementFor(button))};
    }
    return std::nullopt;
}

// An empty result means that the write is not handled here and is left to the caller. The
// parameter controls come first; parameterWrite() declines "sidechain", which is then handled
// below.
std::optional<AXError> SimPluginWindows::writeAttribute(SimNode& node, const std::string& attribute,
                                                        const AXValue& value) {
    // The move is answered with Success yet the window stays. This affects attribute writes only;
    // dragging the title bar goes through handleEvent().
    if (node.key.rfind("window/", 0) == 0 && attribute == "AXPosition" && config_.ignoresMoves)
        return AXError::Success;
    const int id = windowIdOfKey(node.key);
    if (Window* w = window(id); w && attribute == "AXValue" && node.key.rfind(windowPrefix(id) + "/", 0) == 0)
        if (auto handled = parameterWrite(*w, node.key.substr(windowPrefix(id).size() + 1), &value))
            return handled;
    if (id != 0 && node.key == windowPrefix(id) + "/sidechain" && attribute == "AXValue") {
        if (!config_.sideChainTakesDirectWrites) return AXError::Success;  // accepted, nothing changes
        const auto* text = value.text();
        if (!text) return AXError::IllegalArgument;
        // Case is ignored in the comparison, but the list's spelling is stored: writing "bus 3"
        // keeps "Bus 3". A text that matches no source is refused.
        for (const auto& source : sideChainSources())
            if (sameText(source, *text)) {
                // Not null here, because a non-zero id was just found among the open windows.
                Window* w = window(id);
                sideChains_[{w->trackId, w->slot}] = source;
                logic_.refresh();
                return AXError::Success;
            }
        return AXError::IllegalArgument;
    }
    return std::nullopt;
}

// Handles the slots of the Inspector first, then the nodes of a plug-in window from the most
// specific handler to the fixed header controls. An empty result leaves the action to the caller.
std::optional<AXError> SimPluginWindows::performAction(SimNode& node, const std::string& action) {
    std::string rest;
    if (auto index = slotIndex(node.key, &rest)) {
        if (action != "AXPress") return std::nullopt;
        const SimTrack* track = logic_.project().track(logic_.project().selectedTrackId);
        // A slot node can outlive its plug-in, or the selection may have changed since the tree
        // was built.
        if (!track || *index >= track->plugins.size()) return AXError::InvalidUIElement;
        // Track and slot are fixed at the press, so the delayed toggle reaches the right plug-in
        // even if the selection moves first.
        const int trackId = track->id;
        const std::size_t slot = *index;
        if (rest == "bypass") {
            logic_.later(Clock::Duration::zero(), [this, trackId, slot] {
                // erase() returns how many entries it removed; 0 means the slot was not bypassed,
                // so it is inserted. The pair of calls works as a toggle.
                if (!bypassed_.erase({trackId, slot})) bypassed_.insert({trackId, slot});
            });
            return AXError::Success;
        }
        return std::nullopt;  // the Inspector opens the window (it calls open())
    }
    const int id = windowIdOfKey(node.key);
    Window* w = window(id);
    if (!w) return std::nullopt;
    const std::string p = windowPrefix(id);
    // Pop-ups go first and decline controls of another kind. parameterWrite() then takes the press
    // of a switch or of a choice button; it gets a null value to mean a press rather than a write.
    if (node.key.rfind(p + "/", 0) == 0)
        if (auto handled = popupAction(*w, node.key.substr(p.size() + 1), action)) return handled;
    if (action == "AXPress" && node.key.rfind(p + "/", 0) == 0)
        if (auto handled = parameterWrite(*w, node.key.substr(p.size() + 1), nullptr)) return handled;
    if (node.key == p + "/close" && action == "AXPress") {
        logic_.later(config_.closeDelay, [this, id] { close(id); });
        return AXError::Success;
    }
    if (node.key == p + "/bypass" && action == "AXPress") {
        const auto slot = std::make_pair(w->trackId, w->slot);
        logic_.later(Clock::Duration::zero(), [this, slot] {
            if (!bypassed_.erase(slot)) bypassed_.insert(slot);
        });
        return AXError::Success;
    }
    if ((node.key == p + "/view" || node.key == p + "/sidechain") &&
        (action == "AXPress" || action == "AXShowMenu")) {
        const bool isView = node.key == p + "/view";
        // The action succeeds now but the menu appears only after `menuDelay`, so a client must
        // wait for it. The window may be closed meanwhile, which the lookup inside allows for.
        logic_.later(config_.menuDelay, [this, id, isView] {
            if (Window* target = window(id))
                (isView ? target->viewMenuOpen : target->sideChainMenuOpen) = true;
        });
        return AXError::Success;
    }
    if (node.key.rfind(p + "/view/menu/", 0) == 0 && action == "AXPress") {
        // The end of the key is the view's name itself, "Editor" or "Controls", and is stored
        // unchanged.
        const std::string title = node.key.substr((p + "/view/menu/").size());
        logic_.later(Clock::Duration::zero(), [this, id, title] {
            if (Window* target = window(id)) {
                // Compared before the view is overwritten. Picking the current view only closes
                // the menu and keeps the window's id.
                const bool changed = target->view != title;
                target->view = title;
                target->viewMenuOpen = false;
                if (changed && config_.newWindowOnViewSwitch) renumber(*target);
            }
        });
        return AXError::Success;
    }
    if (node.key.rfind(p + "/sidechain/menu/", 0) == 0 && action == "AXPress") {
        const auto index = std::stoul(node.key.substr((p + "/sidechain/menu/").size()));
        const auto sources = sideChainSources();
        if (index >= sources.size()) return AXError::InvalidUIElement;
        // The name is settled at the press, so a track added or renamed before the callback runs
        // does not change which source is chosen.
        const std::string source = sources[index];
        logic_.later(Clock::Duration::zero(), [this, id, source] {
            if (Window* target = window(id)) {
                // In the ignoring setting the menu still closes as after a normal pick, but the
                // source stays.
                if (!config_.sideChainIgnoresPicks) sideChains_[{target->trackId, target->slot}] = source;
                target->sideChainMenuOpen = false;
            }
        });
        return AXError::Success;
    }
    if (action == "AXCancel" && (node.key == p + "/view/menu" || node.key == p + "/sidechain/menu")) {
        // Cancelling either menu closes the open menus of all plug-in windows, not only this one.
        logic_.later(Clock::Duration::zero(), [this] { closeMenus(); });
        return AXError::Success;
    }
    return std::nullopt;
}

// Returns true when the event is used up here. Escape is taken only while some menu is open, and
// the mouse only for dragging a plug-in window by its title bar.
bool SimPluginWindows::handleEvent(const InputEvent& event) {
    if (event.type == EventType::KeyDown && event.keyCode == keycode::Escape) {
        const bool anyMenu = std::any_of(windows_.begin(), windows_.end(), [](const Window& w) {
            return w.viewMenuOpen || w.sideChainMenuOpen || w.openPopup;
        });
        if (!anyMenu) return false;
        logic_.later(Clock::Duration::zero(), [this] { closeMenus(); });
        return true;
    }
    if (event.type == EventType::LeftMouseDown) {
        // The first title bar under the pointer wins, in the order of the shared list. show() puts
        // a new window at the front of it, so where bars overlap the newer one is tried first.
        for (const auto& sw : logic_.state().windows) {
            if (!window(sw.id)) continue;
            const Rect bar = makeRect(sw.frame.minX(), sw.frame.minY(), sw.frame.size.width, kTitleBar);
            if (bar.contains(event.location)) {
                // Remembers the window and the last pointer position, which is all a drag needs.
                drag_ = std::make_pair(sw.id, event.location);
                return true;
            }
        }
        return false;
    }
    if (event.type == EventType::LeftMouseDragged && drag_) {
        const Point last = drag_->second;
        const int id = drag_->first;
        // Updated at once although the frame moves later, so each event adds only its own
        // distance. Pointer positions 100, 110 and 125 give moves of 10 and 15, which add up even
        // if the callbacks run together.
        drag_->second = event.location;
        const double dx = event.location.x - last.x, dy = event.location.y - last.y;
        logic_.later(Clock::Duration::zero(), [this, id, dx, dy] {
            for (auto& sw : logic_.state().windows)
                if (sw.id == id) sw.frame.origin = Point{sw.frame.origin.x + dx, sw.frame.origin.y + dy};
        });
        return true;
    }
    if (event.type == EventType::LeftMouseUp && drag_) {
        drag_.reset();
        return true;
    }
    return false;
}

// Checks the slot, then only schedules the window. A plug-in listed in `neverOpens` ends here
// without any sign of it to the caller.
void SimPluginWindows::open(int trackId, std::size_t slot) {
    const SimTrack* track = logic_.project().track(trackId);
    if (!track || slot >= track->plugins.size()) return;
    const std::string& plugin = track->plugins[slot];
    if (config_.neverOpens.count(plugin)) return;
    // A plug-in on the late list uses `lateOpenDelay` whatever else is set; the others use
    // `openDelay` if given, and else the general timing.
    const auto delay = config_.opensLate.count(plugin)
                           ? config_.lateOpenDelay
                           : config_.openDelay.value_or(logic_.state().timing.pluginWindow);
    logic_.later(delay, [this, trackId, slot] { show(trackId, slot); });
}

// Runs after the opening delay, so track and slot are checked again. It ends in one of three ways:
// a window already open for the slot gets the focus, a linked window is reused, or a new one is
// made.
void SimPluginWindows::show(int trackId, std::size_t slot) {
    const SimTrack* track = logic_.project().track(trackId);
    if (!track || slot >= track->plugins.size()) return;
    auto& state = logic_.state();
    if (auto existing = windowOf(trackId, slot)) {
        state.focusedWindowId = existing->id;
        return;
    }
    // With linked windows the first open one changes its plug-in and keeps its id, frame and view.
    if (config_.linked && !windows_.empty()) {
        Window& w = windows_.front();
        // Tells the listener that the old plug-in's window is gone before the new one is
        // announced, and before the entry is overwritten below. If the old track no longer exists,
        // the first notice is skipped.
        if (const SimTrack* before = logic_.project().track(w.trackId); before && onWindow_)
            onWindow_(*before, w.plugin, false);
        if (onWindow_) onWindow_(*track, track->plugins[slot], true);
        w.trackId = trackId;
        w.slot = slot;
        w.plugin = track->plugins[slot];
        // A menu left open would belong to the plug-in that was shown before.
        w.viewMenuOpen = w.sideChainMenuOpen = false;
        w.openPopup.reset();
        for (auto& sw : state.windows)
            if (sw.id == w.id) sw.title = track->name;
        state.focusedWindowId = w.id;
        return;
    }
    Window w;
    w.id = nextWindowId_++;
    w.trackId = trackId;
    w.slot = slot;
    w.plugin = track->plugins[slot];
    SimWindow sw;
    sw.id = w.id;
    sw.title = track->name;
    // Counted before the new entry is added, so windows cascade: the first opens at `firstFrame`,
    // the third 48 points further right and down.
    const double offset = 24.0 * static_cast<double>(windows_.size());
    sw.frame = makeRect(config_.firstFrame.minX() + offset, config_.firstFrame.minY() + offset,
                        config_.firstFrame.size.width, config_.firstFrame.size.height);
    // Both lists get the window under one id; content is found through the first, the frame
    // through the second.
    windows_.push_back(w);
    state.windows.insert(state.windows.begin(), sw);
    state.focusedWindowId = w.id;
    if (onWindow_) onWindow_(*track, w.plugin, true);
}

// Gives a window a fresh id, as if it had been replaced by another. Each place that holds the old
// id has to follow: the shared entry, focus, main window and a running drag. Callbacks still
// waiting with the old id find no window and do nothing.
void SimPluginWindows::renumber(Window& w) {
    const int old = w.id;
    w.id = nextWindowId_++;
    auto& state = logic_.state();
    for (auto& sw : state.windows)
        if (sw.id == old) sw.id = w.id;
    if (state.focusedWindowId == old) state.focusedWindowId = w.id;
    if (state.mainWindowId == old) state.mainWindowId = w.id;
    if (drag_ && drag_->first == old) drag_->first = w.id;
}

// Removes the window from both lists. The bypass and side chain entries stay, as they belong to
// the slot and not to its window. An unknown id is ignored, so closing twice does no harm.
void SimPluginWindows::close(int id) {
    const Window* closing = window(id);
    if (!closing) return;
    // Copied because the erase below ends the life of the entry, and track and plug-in are needed
    // for the notice at the end.
    const Window gone = *closing;
    windows_.erase(
        std::remove_if(windows_.begin(), windows_.end(), [id](const Window& w) { return w.id == id; }),
        windows_.end());
    auto& state = logic_.state();
    state.windows.erase(std::remove_if(state.windows.begin(), state.windows.end(),
                                       [id](const SimWindow& w) { return w.id == id; }),
                        state.windows.end());
    if (state.focusedWindowId == id) state.focusedWindowId = 0;
    logic_.refresh();
    // Sent last, when the lists and the tree no longer hold the window. Nothing is sent if its
    // track has gone.
    if (const SimTrack* track = logic_.project().track(gone.trackId); track && onWindow_)
        onWindow_(*track, gone.plugin, false);
}

// Follows plug-ins that moved within a track. `originOfRow[i]` is the former slot of what is now
// in row i, negative if it is new there. After slot 1 of three is removed the list is {0, 2}: slot
// 2 becomes 1, and whatever was kept for slot 1 is dropped.
void SimPluginWindows::remapSlots(int trackId, const std::vector<int>& originOfRow) {
    // The list turned round, from old slot to new row. An old slot missing from it has no plug-in
    // any more.
    std::map<std::size_t, std::size_t> newRowOf;
    for (std::size_t i = 0; i < originOfRow.size(); ++i)
        if (originOfRow[i] >= 0) newRowOf[static_cast<std::size_t>(originOfRow[i])] = i;
    // Built as a new set, since renaming in place could overwrite an entry not yet visited, for
    // instance when two slots swap. The side chains below are rebuilt for the same reason.
    std::set<std::pair<int, std::size_t>> bypassed;
    for (const auto& [track, slot] : bypassed_) {
        if (track != trackId) {
            bypassed.insert({track, slot});
        } else if (auto it = newRowOf.find(slot); it != newRowOf.end()) {
            bypassed.insert({track, it->second});
        }
    }
    bypassed_ = std::move(bypassed);
    std::map<std::pair<int, std::size_t>, std::string> sideChains;
    for (const auto& [key, source] : sideChains_) {
        if (key.first != trackId) {
            sideChains[key] = source;
        } else if (auto it = newRowOf.find(key.second); it != newRowOf.end()) {
            sideChains[{trackId, it->second}] = source;
        }
    }
    sideChains_ = std::move(sideChains);
    // Collected first and closed after the loop, because close() erases from the list being
    // walked.
    std::vector<int> gone;
    for (auto& w : windows_) {
        if (w.trackId != trackId) continue;
        if (auto it = newRowOf.find(w.slot); it != newRowOf.end()) {
            w.slot = it->second;
        } else {
            gone.push_back(w.id);
        }
    }
    for (int id : gone) close(id);
}

// Changes flags only; the menus leave the tree when it is next built.
void SimPluginWindows::closeMenus() {
    for (auto& w : windows_) {
        w.viewMenuOpen = w.sideChainMenuOpen = false;
        w.openPopup.reset();
    }
}

// Builds one table row for each parameter: a name cell, a control cell and, for sliders and word
// sliders, a readout cell. Rows outside the visible part are built too; readAttribute() picks out
// the visible ones.
NodeSpec SimPluginWindows::controlsContent(const Window& w, Rect body) const {
    const std::string p = windowPrefix(w.id);
    const SimPluginType& type = parameters_.type(w.plugin);
    NodeSpec area(p + "/controls", "AXScrollArea");
    area.set("AXDescription", "controls").frame(body);
    const double tableHeight = kRow * static_cast<double>(type.parameters.size());
    // How far the table sticks out of the body. 15 rows of 24 points make 360; in a body of 300
    // the overflow is 60, and a scroll of 0.5 lifts the table by 30.
    const double overflow = std::max(0.0, tableHeight - body.size.height);
    const double top = body.minY() - std::clamp(w.scroll, 0.0, 1.0) * overflow;
    NodeSpec table(p + "/table", "AXTable");
    table.frame(makeRect(body.minX(), top, body.size.width - 16, tableHeight));
    const double controlX = body.minX() + 200, controlW = body.size.width - 330;
    for (std::size_t i = 0; i < type.parameters.size(); ++i) {
        const SimParameterSpec& param = type.parameters[i];
        const int raw = parameters_.raw(w.trackId, w.slot, w.plugin, i);
        const double y = top + kRow * static_cast<double>(i);
        // The parameter's index in the key is what parameterKey() and parameterWrite() read back.
        // The control has this bare key, and the other nodes of the row add a suffix.
        const std::string rowKey = p + "/ctl/" + std::to_string(i);
        NodeSpec row(rowKey + "/row", "AXRow");
        row.frame(makeRect(body.minX(), y, body.size.width - 16, kRow));
        NodeSpec nameCell(rowKey + "/namecell", "AXCell");
        nameCell.frame(makeRect(body.minX(), y, 196, kRow));
        NodeSpec name(rowKey + "/name", "AXStaticText");
        name.set("AXValue", param.name).frame(makeRect(body.minX() + 8, y, 180, kRow));
        if (!type.controlsUnlabelled) nameCell.add(std::move(name));
        NodeSpec controlCell(rowKey + "/cell", "AXCell");
        controlCell.frame(makeRect(controlX, y, controlW, kRow));
        // Starts as a slider and is replaced for a checkbox or pop-up, so the last branch serves
        // both sliders and word sliders.
        NodeSpec control(rowKey, "AXSlider");
        const Rect controlFrame = makeRect(controlX, y + 2, controlW, kRow - 4);
        if (param.kind == SimControlKind::checkbox) {
            control = NodeSpec(rowKey, "AXCheckBox");
            control.set("AXValue", raw == 1 ? 1 : 0).set("AXDescription", param.name);
            control.actions = {"AXPress"};
        } else if (param.kind == SimControlKind::popup) {
            control = NodeSpec(rowKey, "AXPopUpButton");
            control.set("AXValue", SimPluginParameters::displayText(param, raw))
                .set("AXDescription", param.name);
            control.actions = {"AXPress", "AXShowMenu", "AXCancel"};
            if (param.popup == SimPopupBehaviour::directWrites) control.settable = {"AXValue"};
            // `openPopup` holds the same "ctl/<i>" text that popupAction() stores. While it is
            // empty the comparison is false for each row.
            if (w.openPopup == "ctl/" + std::to_string(i))
                control.add(popupMenu(rowKey, param, raw, makeRect(controlX, y + kRow, controlW, kRow)));
        } else {
            // The slider gives its current raw position, while its readout may lag behind; the two
            // can disagree for a while after a move.
            control.set("AXValue", raw)
                .set("AXMinValue", param.rawMin)
                .set("AXMaxValue", param.rawMax)
                .set("AXDescription", param.name);
            control.settable = {"AXValue"};
            control.actions = {"AXIncrement", "AXDecrement"};
        }
        // The branches above have each set the name as description, so it is taken out again here.
        // With the name cell empty too, nothing in the row tells which parameter it is.
        if (type.controlsUnlabelled) control.attributes.erase("AXDescription");
        control.frame(controlFrame);
        controlCell.add(std::move(control));
        row.add(std::move(nameCell)).add(std::move(controlCell));
        if (param.kind == SimControlKind::slider || param.kind == SimControlKind::words) {
            NodeSpec readoutCell(rowKey + "/readoutcell", "AXCell");
            readoutCell.frame(makeRect(controlX + controlW + 8, y, 110, kRow));
            NodeSpec readout(rowKey + "/readout", "AXGroup");
            // Only plain sliders fall back to bare positions; a word slider shows its word in any
            // case.
            const bool positions = type.controlsShowPositions && param.kind == SimControlKind::slider;
            readout
                .set("AXValue", positions ? SimPluginParameters::positionText(param, raw)
                                          : SimPluginParameters::displayText(param, raw))
                .frame(makeRect(controlX + controlW + 8, y, 110, kRow));
            readoutCell.add(std::move(readout));
            row.add(std::move(readoutCell));
        }
        table.add(std::move(row));
    }
    area.add(std::move(table));
    // A table that fits has no scroll bar, so a client can't rely on finding one.
    if (overflow > 0) {
        NodeSpec bar(p + "/scrollbar", "AXScrollBar");
        bar.set("AXValue", std::clamp(w.scroll, 0.0, 1.0))
            .set("AXOrientation", "AXVerticalOrientation")
            .frame(makeRect(body.maxX() - 16, body.minY(), 16, body.size.height));
        bar.settable = {"AXValue"};
        area.add(std::move(bar));
    }
    return area;
}

// Places the controls by SimPluginFace, the same layout the drawn image uses. A plug-in that
// doesn't expose its controls gives an empty group, and only the pixels tell its state.
NodeSpec SimPluginWindows::editorContent(const Window& w, Rect frame, Rect body) const {
    const std::string p = windowPrefix(w.id);
    NodeSpec content(p + "/editor", "AXGroup");
    content.set("AXDescription", "editor").frame(body);
    const SimPluginType& type = parameters_.type(w.plugin);
    if (!type.editorExposesControls) return content;
    // The face measures from the window's corner, not from the body, so the window's origin is
    // added; this is why `frame` is passed as well as `body`.
    auto onScreen = [&](Rect r) {
        return makeRect(frame.minX() + r.minX(), frame.minY() + r.minY(), r.size.width, r.size.height);
    };
    for (std::size_t i = 0; i < type.parameters.size(); ++i) {
        // `i` is the place on the face and `*shown` the parameter it stands for now. Key and
        // position use the place, while name, value and range come from the parameter, so a page
        // switch changes what a knob means but not its key.
        const auto shown = editorParameter(w, i);
        if (!shown) continue;
        const SimParameterSpec& param = type.parameters[*shown];
        const int raw = parameters_.raw(w.trackId, w.slot, w.plugin, *shown);
        const std::string key = p + "/ed/" + std::to_string(i);
        const Rect cell = onScreen(SimPluginFace::cell(i));
        // A button without a value: it can be pressed, but whether it is on shows only in the
        // pixels of its lamp.
        if (param.editorStyle == SimEditorStyle::valueless && param.kind == SimControlKind::checkbox) {
            NodeSpec button(key, "AXButton");
            button.set("AXIdentifier", param.id)
                .set("AXDescription", param.name)
                .frame(onScreen(SimPluginFace::lamp(i)));
            button.actions = {"AXPress"};
            content.add(std::move(button));
        } else if (param.editorStyle == SimEditorStyle::valueless) {
            // The group and its options carry no value either, so the current choice has to be
            // read from the lamps. The number after "/opt/" is the choice's index, which
            // parameterWrite() uses on a press.
            NodeSpec group(key, "AXRadioGroup");
            group.set("AXIdentifier", param.id).set("AXDescription", param.name).frame(cell);
            for (std::size_t k = 0; k < param.choices.size(); ++k) {
                NodeSpec option(key + "/opt/" + std::to_string(k), "AXButton");
                option.set("AXIdentifier", param.id + "." + std::to_string(k))
                    .set("AXTitle", param.choices[k])
                    .frame(onScreen(SimPluginFace::choiceLamp(i, k)));
                option.actions = {"AXPress"};
                group.add(std::move(option));
            }
            content.add(std::move(group));
        } else if (param.kind == SimControlKind::checkbox) {
            NodeSpec box(key, "AXCheckBox");
            box.set("AXIdentifier", param.id)
                .set("AXDescription", param.name)
                .set("AXValue", raw == 1 ? 1 : 0);
            box.frame(onScreen(SimPluginFace::lamp(i)));
            box.actions = {"AXPress"};
            content.add(std::move(box));
        } else if (param.kind == SimControlKind::popup) {
            NodeSpec popup(key, "AXPopUpButton");
            popup.set("AXIdentifier", param.id)
                .set("AXDescription", param.name)
                .set("AXValue", SimPluginParameters::displayText(param, raw))
                .frame(cell);
            popup.actions = {"AXPress", "AXShowMenu", "AXCancel"};
            if (param.popup == SimPopupBehaviour::directWrites) popup.settable = {"AXValue"};
            // Uses the place `i`, matching the index that popupAction() takes from the key.
            if (w.openPopup == "ed/" + std::to_string(i))
                popup.add(popupMenu(
                    key, param, raw,
                    makeRect(cell.minX(), cell.maxY(), cell.size.width, SimPluginFace::kCellHeight)));
            content.add(std::move(popup));
        } else {
            NodeSpec knob(key, "AXSlider");
            const Point c = SimPluginFace::knobCentre(i);
            // The description is stored as of this build; reads of it in the standard style go
            // through liveReadout(), which respects the display lag.
            knob.set("AXIdentifier", param.id)
                .set("AXDescription", param.name)
                .set("AXValue", raw)
                .set("AXMinValue", param.rawMin)
                .set("AXMaxValue", param.rawMax)
                .set("AXValueDescription", SimPluginParameters::displayText(param, raw))
                .frame(onScreen(makeRect(c.x - 22, c.y - 22, 44, 44)));
            knob.settable = {"AXValue"};
            knob.actions = {"AXIncrement", "AXDecrement"};
            content.add(std::move(knob));
        }
    }
    return content;
}

// Tells which parameter the control at a place stands for. If A at place 4 is paged by P with twin
// B at 7, place 4 gives 4 while P is off and 7 while P is at raw 1, and place 7 gives nothing.
std::optional<std::size_t> SimPluginWindows::editorParameter(const Window& w, std::size_t index) const {
    const auto& params = parameters_.type(w.plugin).parameters;
    if (index >= params.size()) return std::nullopt;
    auto named = [&](const std::string& name) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < params.size(); ++i)
            if (params[i].name == name) return i;
        return std::nullopt;
    };
    // Tested before the page's state, so a twin has no control of its own on either page.
    for (const auto& other : params)
        if (!other.pagedBy.empty() && other.pageTwin == params[index].name) return std::nullopt;
    const SimParameterSpec& param = params[index];
    if (param.pagedBy.empty()) return index;
    const auto page = named(param.pagedBy), twin = named(param.pageTwin);
    // If the page or the twin can't be found by name, the place keeps its own parameter.
    if (page && twin && parameters_.raw(w.trackId, w.slot, w.plugin, *page) == 1) return twin;
    return index;
}

// Serves both writes and presses: a null `value` means a press. It returns nothing for keys or
// combinations it doesn't handle, so that the caller can go on trying.
std::optional<AXError> SimPluginWindows::parameterWrite(Window& w, const std::string& rest,
                                                        const AXValue* value) {
    // "ctl/<i>" (a Controls row's control), "ed/<i>" (an editor control), "ed/<i>/opt/<k>", "scrollbar".
    if (rest == "scrollbar") {
        if (!value) return std::nullopt;
        const double* v = value->number();
        if (!v || !std::isfinite(*v)) return AXError::IllegalArgument;
        // Only the fraction is stored; the refresh rebuilds the table at its new height offset.
        w.scroll = std::clamp(*v, 0.0, 1.0);
        logic_.refresh();
        return AXError::Success;
    }
    const bool controls = rest.rfind("ctl/", 0) == 0, editor = rest.rfind("ed/", 0) == 0;
    if (!controls && !editor) return std::nullopt;
    const std::string tail = rest.substr(controls ? 4 : 3);
    const auto slash = tail.find('/');
    const std::string digits = tail.substr(0, slash);
    // At most six digits, so the conversion can't overflow, and digits only, so it can't throw.
    if (digits.empty() || digits.size() > 6 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::size_t index = std::stoul(digits);
    const auto& params = parameters_.type(w.plugin).parameters;
    if (index >= params.size()) return AXError::InvalidUIElement;
    if (editor) {
        // Turns the place on the face into the parameter behind it, so a write lands on the twin
        // while its page is on. A place without a control is answered as an invalid element.
        const auto shown = editorParameter(w, index);
        if (!shown) return AXError::InvalidUIElement;
        index = *shown;
    }
    const SimParameterSpec& param = params[index];
    const std::string after = slash == std::string::npos ? "" : tail.substr(slash + 1);
    const int current = parameters_.raw(w.trackId, w.slot, w.plugin, index);
    if (value) {
        // A write must aim at the control itself; nodes below it, such as "ctl/3/readout", are not
        // handled here.
        if (!after.empty()) return std::nullopt;
        if (param.kind == SimControlKind::popup) {
            // Only a pop-up that takes direct writes is settable; it takes a choice's text.
            const std::string* text = value->text();
            if (!text) return AXError::IllegalArgument;
            // The text is compared without regard to case, and the choice's position is added to
            // `rawMin` to get the raw value.
            for (std::size_t k = 0; k < param.choices.size(); ++k)
                if (sameText(param.choices[k], *text)) {
                    parameters_.setRaw(w.trackId, w.slot, w.plugin, index,
                                       param.rawMin + static_cast<int>(k));
                    logic_.refresh();
                    return AXError::Success;
                }
            return AXError::IllegalArgument;
        }
        // A switch changes by a press only, never by a write of its value.
        if (param.kind == SimControlKind::checkbox) return AXError::IllegalArgument;
        // The error is passed on as it is. The tree is refreshed even when the write was refused
        // or nothing moved.
        const AXError e = parameters_.write(w.trackId, w.slot, w.plugin, index, *value, logic_.clock().now());
        logic_.refresh();
        return e;
    } else if (after.rfind("opt/", 0) == 0) {
        parameters_.setRaw(w.trackId, w.slot, w.plugin, index, std::stoi(after.substr(4)));
    } else if (after.empty() && param.kind == SimControlKind::checkbox) {
        // Anything but 1 counts as off, so a press always ends at exactly 0 or 1.
        parameters_.setRaw(w.trackId, w.slot, w.plugin, index, current == 1 ? 0 : 1);
    } else {
        return std::nullopt;
    }
    logic_.refresh();
    return AXError::Success;
}

namespace {
// "ctl/3", "ed/3/menu/2" → (3, "", "menu/2"); nothing for another key.
struct ParameterKey {
    // True for a row of the Controls view ("ctl/"), false for a control of the editor ("ed/").
    bool controls = false;
    // For the editor this is the place on the face; it still has to go through editorParameter()
    // to become a parameter.
    std::size_t index = 0;
    // Empty when the key names the control itself rather than a node below it.
    std::string after;
};
std::optional<ParameterKey> parameterKey(const std::string& rest) {
    const bool controls = rest.rfind("ctl/", 0) == 0, editor = rest.rfind("ed/", 0) == 0;
    if (!controls && !editor) return std::nullopt;
    const std::string tail = rest.substr(controls ? 4 : 3);
    const auto slash = tail.find('/');
    const std::string digits = tail.substr(0, slash);
    // Six digits at most keep the conversion below in range. An index past the parameter list is
    // left for the callers to check.
    if (digits.empty() || digits.size() > 6 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return ParameterKey{controls, std::stoul(digits),
                        slash == std::string::npos ? "" : tail.substr(slash + 1)};
}
}  // namespace

// Items are numbered by their place among the choices, not in the menu. A pop-up that lists only
// the current choice may thus hold a single item with the key ".../menu/2", and a pick still finds
// the right choice.
NodeSpec SimPluginWindows::popupMenu(const std::string& key, const SimParameterSpec& param, int raw,
                                     Rect below) const {
    NodeSpec menu(key + "/menu", "AXMenu");
    menu.actions = {"AXCancel"};
    // Only the corner and width of `below` are used; the height follows from the items at 20
    // points each, so three choices make 60.
    double y = below.minY();
    for (std::size_t k = 0; k < param.choices.size(); ++k) {
        const bool current = static_cast<int>(k) == raw - param.rawMin;
        if (param.popup == SimPopupBehaviour::currentOnly && !current) continue;
        NodeSpec item(key + "/menu/" + std::to_string(k), "AXMenuItem");
        item.set("AXTitle", param.choices[k])
            .set("AXEnabled", true)
            .set("AXMenuItemMarkChar", current ? "\u2713" : "")
            .frame(makeRect(below.minX(), y, below.size.width, 20));
        item.actions = {"AXPress", "AXPick"};
        menu.add(std::move(item));
        y += 20;
    }
    menu.frame(makeRect(below.minX(), below.minY(), below.size.width, y - below.minY()));
    return menu;
}

// Runs a pop-up's life: a press opens it after a delay, a pick or cancel closes it. Other kinds of
// control return nothing here, and so do choice buttons such as "ed/6/opt/2", which
// parameterWrite() then handles.
std::optional<AXError> SimPluginWindows::popupAction(Window& w, const std::string& rest,
                                                     const std::string& action) {
    auto key = parameterKey(rest);
    if (!key) return std::nullopt;
    const auto& params = parameters_.type(w.plugin).parameters;
    if (key->index >= params.size() || params[key->index].kind != SimControlKind::popup) return std::nullopt;
    const SimParameterSpec& param = params[key->index];
    // Rebuilt in the very form that controlsContent() and editorContent() compare with; any
    // difference would leave the menu unseen.
    const std::string control = (key->controls ? "ctl/" : "ed/") + std::to_string(key->index);
    const int id = w.id;
    if (key->after.empty()) {
        if (action == "AXPress" || action == "AXShowMenu") {
            logic_.later(config_.menuDelay, [this, id, control] {
                // A window holds one open pop-up at a time, so opening a second one replaces the
                // first.
                if (Window* target = window(id)) target->openPopup = control;
            });
            return AXError::Success;
        }
        if (action == "AXCancel") {
            // Cancelling works only on the pop-up that is open now. One whose menu is still
            // waiting for its delay is not open yet and gives the error.
            if (w.openPopup != control) return AXError::CannotComplete;
            logic_.later(Clock::Duration::zero(), [this, id] {
                if (Window* target = window(id)) target->openPopup.reset();
            });
            return AXError::Success;
        }
        return std::nullopt;
    }
    if (key->after == "menu" && action == "AXCancel") {
        logic_.later(Clock::Duration::zero(), [this, id] {
            if (Window* target = window(id)) target->openPopup.reset();
        });
        return AXError::Success;
    }
    if (key->after.rfind("menu/", 0) == 0 && (action == "AXPress" || action == "AXPick")) {
        const std::string digits = key->after.substr(5);
        // Four digits at most, and digits only, so that the conversion can neither throw nor
        // overflow.
        if (digits.empty() || digits.size() > 4 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return AXError::InvalidUIElement;
        const std::size_t choice = std::stoul(digits);
        if (choice >= param.choices.size()) return AXError::InvalidUIElement;
        // When picks are ignored the action still succeeds and the menu closes, so a client
        // notices only by reading the value again.
        const bool takes = param.popup != SimPopupBehaviour::ignoresPicks;
        const std::size_t index = key->index;
        logic_.later(Clock::Duration::zero(), [this, id, index, choice, takes] {
            Window* target = window(id);
            if (!target) return;
            // Looked up afresh, because a linked window may have switched to another plug-in since
            // the press. The index is checked against that plug-in's list before it is used.
            const auto& ps = parameters_.type(target->plugin).parameters;
            if (takes && index < ps.size())
                parameters_.setRaw(target->trackId, target->slot, target->plugin, index,
                                   ps[index].rawMin + static_cast<int>(choice));
            target->openPopup.reset();
        });
        return AXError::Success;
    }
    return std::nullopt;
}

// Answers just two reads: the value of a Controls readout and the value description of an editor
// knob. The rest gets an empty result, so the stored attribute is used.
std::optional<AXResult<AXValue>> SimPluginWindows::liveReadout(const Window& w, const std::string& rest,
                                                               const std::string& attribute) const {
    auto key = parameterKey(rest);
    if (!key) return std::nullopt;
    const SimPluginType& type = parameters_.type(w.plugin);
    if (key->index >= type.parameters.size()) return std::nullopt;
    // An editor knob may stand for its twin, whose value and lag are then the ones to show.
    // Controls rows map straight to their parameter.
    if (!key->controls) {
        const auto shown = editorParameter(w, key->index);
        if (!shown) return std::nullopt;
        key->index = *shown;
    }
    const SimParameterSpec& param = type.parameters[key->index];
    if (param.kind != SimControlKind::slider && param.kind != SimControlKind::words) return std::nullopt;
    const bool readout = key->controls && key->after == "readout" && attribute == "AXValue";
    const bool knob = !key->controls && key->after.empty() && attribute == "AXValueDescription" &&
                      type.editorExposesControls && param.editorStyle == SimEditorStyle::standard;
    if (!readout && !knob) return std::nullopt;
    // The value as of this moment: during the lag it is the one before the last move, afterwards
    // the new one, with no rebuild of the tree in between.
    const int shown = parameters_.shownRaw(w.trackId, w.slot, w.plugin, key->index, logic_.clock().now());
    // The same rule as in controlsContent(), so a live read and the stored text have the same
    // format.
    const bool positions = readout && type.controlsShowPositions && param.kind == SimControlKind::slider;
    return AXResult<AXValue>{AXError::Success,
                             AXValue(positions ? SimPluginParameters::positionText(param, shown)
                                               : SimPluginParameters::displayText(param, shown))};
}

// Only the window list and a running drag are dropped here. The bypass and side chain entries
// stay, and the window listener is not called.
void SimPluginWindows::processEnded() {
    // The windows went with the process (Logic forgets them; the next process numbers afresh).
    windows_.clear();
    drag_.reset();
}

}  // namespace velmora::sim
