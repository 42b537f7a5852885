/*
 * Simulates pop-up menu buttons and a menu bar whose contents can appear late. Building the view
 * turns menu data into nodes and records an origin for each key that can be acted on;
 * performAction looks up that origin to find the item behind a node. Opening, closing, filling and
 * picking change the state and then refresh the view. No timer is involved: reads and actions
 * first call catchUp, which refreshes if the clock has passed a point where a menu or submenu
 * becomes visible.
 */
#include "sim/logic/controls/SimMenus.hpp"

#include "base/Text.hpp"
#include "platform/KeyCodes.hpp"
#include "sim/logic/SimLogic.hpp"

namespace velmora::sim {

namespace {

constexpr double kItemHeight = 22;

// Joins indices with dots, so the first entry of the third item's submenu is "2.0". The text
// serves both node keys and `fills_` keys.
std::string pathText(const std::vector<std::size_t>& path) {
    std::string out;
    for (auto i : path) out += (out.empty() ? "" : ".") + std::to_string(i);
    return out;
}

}  // namespace

SimMenus::SimMenus(SimLogic& logic) : logic_(logic) {}

// Each button is allocated separately, so the returned reference stays valid when more buttons are
// added.
SimMenuButton& SimMenus::addButton(SimMenuButton button) {
    buttons_.push_back(std::make_unique<SimMenuButton>(std::move(button)));
    return *buttons_.back();
}

SimMenuButton* SimMenus::button(const std::string& id) {
    for (auto& b : buttons_)
        if (b->id == id) return b.get();
    return nullptr;
}

// Does not refresh, so the new bar shows only when the view is next built.
void SimMenus::setMenuBar(std::vector<SimMenuBarMenu> menus) {
    bar_ = std::move(menus);
}

std::optional<std::string> SimMenus::openMenuButton() const {
    if (!open_) return std::nullopt;
    return open_->buttonId;
}

AXElement SimMenus::buttonElement(const std::string& id) const {
    auto node = logic_.accessibility().nodeByKey(logic_.pid(), buttonKey(id));
    return node ? logic_.accessibility().elementFor(node) : AXElement();
}

bool SimMenus::owns(const std::string& nodeKey) const {
    return text::startsWith(nodeKey, "menus/");
}

// --- state over time ----------------------------------------------------------------------------

bool SimMenus::filled(const std::string& menu, const std::vector<std::size_t>& path) const {
    // An entry exists only once the item has been pressed, under a key such as "popup:2.0". The
    // submenu counts as filled from the exact moment its time is reached.
    auto it = fills_.find(menu + ":" + pathText(path));
    return it != fills_.end() && !(logic_.clock().now() < it->second);
}

// Sums up what time can change as one string. A button "out" on its third opening reads "out#3-"
// before its menu is due and "out#3+" after; a filled submenu adds "|popup:2+". A sign flips when
// the clock passes the matching time, so comparing two strings shows whether the view is stale.
std::string SimMenus::visibleState() const {
    auto now = logic_.clock().now();
    std::string state;
    if (open_)
        state =
            open_->buttonId + "#" + std::to_string(open_->generation) + (now < open_->shownAt ? "-" : "+");
    for (const auto& [key, at] : fills_) state += "|" + key + (now < at ? "-" : "+");
    return state;
}

// `shownState_` is stored at the end of contributeTopLevel, so the comparison is with the last
// view built.
void SimMenus::catchUp() {
    if (visibleState() != shownState_) logic_.refresh();
}

// The generation is part of every pop-up key, so nodes from an earlier opening never share a key
// with the current ones.
std::string SimMenus::openKeyBase() const {
    return "menus/popup/" + std::to_string(open_ ? open_->generation : 0) + "/";
}

void SimMenus::open(const std::string& buttonId) {
    SimMenuButton* b = button(buttonId);
    if (!b || !b->opens) return;
    // Pressing the button of a menu that is already open keeps its generation and does not restart
    // its delay.
    if (open_ && open_->buttonId == buttonId) return;
    // Opening a menu starts afresh: new elements, lazy submenus empty again.
    std::erase_if(fills_, [](const auto& entry) { return text::startsWith(entry.first, "popup:"); });
    // This also replaces a menu opened from another button, without going through close() or its
    // counters.
    open_ = Open{buttonId, ++generation_, logic_.clock().now() + b->openDelay};
    logic_.refresh();
}

// The state is cleared before the refresh so that the rebuilt view no longer holds the menu. Only
// fills starting with "popup:" are dropped; lazy submenus of the menu bar stay filled.
void SimMenus::close() {
    if (!open_) return;
    open_.reset();
    std::erase_if(fills_, [](const auto& entry) { return text::startsWith(entry.first, "popup:"); });
    origins_.clear();
    logic_.refresh();
}

// --- view ---------------------------------------------------------------------------------------

void SimMenus::itemNodes(const std::string& menu, const std::string& keyBase,
                         const std::vector<SimMenuItem>& items, const std::vector<std::size_t>& path,
                         NodeSpec& parent) const {
    // Rows are stacked from the parent's position, or from 0,0 if it has none: with the parent at
    // y 100, the item at index 2 lies at y 144.
    Rect parentFrame = makeRect(0, 0, 200, 0);
    if (auto p = parent.attributes.find("AXPosition"); p != parent.attributes.end() && p->second.point())
        parentFrame.origin = *p->second.point();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const SimMenuItem& item = items[i];
        auto itemPath = path;
        itemPath.push_back(i);
        Rect frame = makeRect(parentFrame.minX(), parentFrame.minY() + static_cast<double>(i) * kItemHeight,
                              200, kItemHeight);
        if (item.kind == SimMenuItem::Kind::Group) {
            std::string key = keyBase + "group/" + pathText(itemPath);
            NodeSpec group(key, "AXGroup");
            group.frame(frame);
            // Role Other makes performAction leave groups unhandled. A group still takes an index
            // in the path, so items inside it are one level deeper.
            origins_[key] = Origin{menu, itemPath, Origin::Role::Other, open_ ? open_->buttonId : ""};
            itemNodes(menu, keyBase, item.children, itemPath, group);
            parent.add(std::move(group));
            continue;
        }
        std::string key = keyBase + "item/" + pathText(itemPath);
        NodeSpec node(key, "AXMenuItem");
        node.set("AXTitle", item.title).set("AXEnabled", item.enabled).frame(frame);
        node.actions = {"AXPress", "AXCancel"};
        // Recorded while building, which is why `origins_` is mutable. Without this entry a press
        // on the node could not be traced to its item.
        origins_[key] = Origin{menu, itemPath, Origin::Role::Item, open_ ? open_->buttonId : ""};
        if (item.hasSubmenu) {
            std::string subKey = keyBase + "sub/" + pathText(itemPath);
            NodeSpec sub(subKey, "AXMenu");
            sub.frame(makeRect(frame.maxX(), frame.minY(), 200,
                               kItemHeight * static_cast<double>(item.children.size())));
            sub.actions = {"AXCancel"};
            origins_[subKey] = Origin{menu, itemPath, Origin::Role::Submenu, open_ ? open_->buttonId : ""};
            // The submenu node exists from the start, but a lazy one has no children until its
            // fill time has come.
            if (!item.lazy || filled(menu, itemPath)) itemNodes(menu, keyBase, item.children, itemPath, sub);
            node.add(std::move(sub));
        }
        parent.add(std::move(node));
    }
}

// The callers pass an empty path, so item paths count from the menu's top level.
NodeSpec SimMenus::menuNode(const std::string& menu, const std::string& keyBase,
                            const std::vector<SimMenuItem>& items, std::vector<std::size_t> path,
                            const std::string& key) const {
    NodeSpec node(key, "AXMenu");
    node.actions = {"AXCancel"};
    origins_[key] = Origin{menu, path, Origin::Role::Menu, open_ ? open_->buttonId : ""};
    itemNodes(menu, keyBase, items, path, node);
    return node;
}

void SimMenus::decorateWindow(int windowId, NodeSpec& window) const {
    auto now = logic_.clock().now();
    for (const auto& b : buttons_) {
        if (b->windowId != windowId) continue;
        NodeSpec node(buttonKey(b->id), "AXMenuButton");
        node.set("AXDescription", b->description).set("AXTitle", b->title).frame(b->frame);
        node.actions = {"AXShowMenu", "AXPress"};
        // Recorded whether or not the menu is open, since the button must always answer a press.
        origins_[node.key] = Origin{"popup", {}, Origin::Role::Button, b->id};
        if (open_ && open_->buttonId == b->id && b->mounted && !(now < open_->shownAt)) {
            NodeSpec menu = menuNode("popup", openKeyBase(), b->items, {}, openKeyBase() + "menu");
            menu.frame(makeRect(b->frame.minX(), b->frame.maxY(), 200,
                                kItemHeight * static_cast<double>(b->items.size())));
            node.add(std::move(menu));
        }
        window.add(std::move(node));
    }
}

void SimMenus::contributeTopLevel(std::vector<NodeSpec>& topLevel) const {
    auto now = logic_.clock().now();
    if (open_) {
        auto it = std::find_if(buttons_.begin(), buttons_.end(),
                               [&](const auto& b) { return b->id == open_->buttonId; });
        // Only menus that are not mounted under their button appear here; decorateWindow adds the
        // mounted ones. Both wait for `shownAt`.
        if (it != buttons_.end() && !(*it)->mounted && !(now < open_->shownAt))
            topLevel.push_back(menuNode("popup", openKeyBase(), (*it)->items, {}, openKeyBase() + "menu"));
    }
    if (!bar_.empty()) {
        NodeSpec bar("menus/bar", "AXMenuBar");
        for (std::size_t i = 0; i < bar_.size(); ++i) {
            std::string base = "menus/bar/" + std::to_string(i) + "/";
            NodeSpec title(base + "title", "AXMenuBarItem");
            title.set("AXTitle", bar_[i].title);
            // The id "bar/<i>" is what itemAt parses later. These keys carry no generation, so
            // they stay the same across rebuilds as long as the order of the menus does.
            title.add(menuNode("bar/" + std::to_string(i), base, bar_[i].items, {}, base + "menu"));
            bar.add(std::move(title));
        }
        topLevel.push_back(std::move(bar));
    }
    shownState_ = visibleState();
}

// --- behaviour ----------------------------------------------------------------------------------

const SimMenuItem* SimMenus::itemAt(const Origin& origin) const {
    // Walks from the menu's top level down the indices, checking each against the current data, so
    // a path that no longer fits gives null. An empty path, as for a menu itself, also gives null.
    const std::vector<SimMenuItem>* items = nullptr;
    if (origin.menu == "popup") {
        auto it = std::find_if(buttons_.begin(), buttons_.end(),
                               [&](const auto& b) { return b->id == origin.buttonId; });
        if (it == buttons_.end()) return nullptr;
        items = &(*it)->items;
    } else {
        // Skips the four characters of "bar/", so "bar/3" gives 3.
        auto i = text::parseInteger(origin.menu.substr(4));
        if (!i || *i < 0 || static_cast<std::size_t>(*i) >= bar_.size()) return nullptr;
        items = &bar_[static_cast<std::size_t>(*i)].items;
    }
    const SimMenuItem* item = nullptr;
    for (auto index : origin.path) {
        if (index >= items->size()) return nullptr;
        item = &(*items)[index];
        items = &item->children;
    }
    return item;
}

// Looks up every prefix of the path in turn: for 2.0.1 it tries 2, then 2.0, then 2.0.1. Groups
// use an index but add no title, so an item inside a group is listed directly under the enclosing
// submenu's title.
std::vector<std::string> SimMenus::titlePath(const Origin& origin) const {
    std::vector<std::string> titles;
    Origin partial = origin;
    for (std::size_t n = 1; n <= origin.path.size(); ++n) {
        partial.path.assign(origin.path.begin(), origin.path.begin() + static_cast<std::ptrdiff_t>(n));
        if (const auto* item = itemAt(partial); item && item->kind == SimMenuItem::Kind::Item)
            titles.push_back(item->title);
    }
    return titles;
}

std::optional<AXResult<AXValue>> SimMenus::readAttribute(SimNode& node, const std::string& attribute) {
    catchUp();
    if (node.role() != "AXApplication") return std::nullopt;
    auto elementOf = [&](const std::string& key) -> AXResult<AXValue> {
        auto n = logic_.accessibility().nodeByKey(logic_.pid(), key);
        // Also the answer for the focused element while a top-level menu is open but not yet due.
        if (!n || !n->valid) return AXResult<AXValue>::failure(AXError::NoValue);
        return {AXError::Success, AXValue(logic_.accessibility().elementFor(n))};
    };
    if (attribute == "AXMenuBar" && !bar_.empty()) return elementOf("menus/bar");
    if (attribute == "AXFocusedUIElement" && open_) {
        SimMenuButton* b = button(open_->buttonId);
        if (b && !b->mounted) return elementOf(openKeyBase() + "menu");
    }
    return std::nullopt;
}

std::optional<AXError> SimMenus::performAction(SimNode& node, const std::string& action) {
    catchUp();
    auto found = origins_.find(node.key);
    if (found == origins_.end()) return std::nullopt;
    // Must be a copy: close() clears `origins_` and refreshes rebuild it, while the fields are
    // still needed afterwards.
    const Origin origin = found->second;
    switch (origin.role) {
        case Origin::Role::Button: {
            SimMenuButton* b = button(origin.buttonId);
            if (!b) return AXError::InvalidUIElement;
            if (action == "AXShowMenu" && b->showMenuError) return *b->showMenuError;
            // Success is reported even if the menu opens late or, with `opens` false, not at all.
            // A caller has to watch for the menu itself.
            if (action == "AXShowMenu" || action == "AXPress") open(origin.buttonId);
            return AXError::Success;
        }
        case Origin::Role::Menu:
        case Origin::Role::Submenu:
            // Cancelling in the menu bar reports success but changes nothing and is not counted.
            if (action == "AXCancel" && origin.menu == "popup") {
                ++closedByCancel_;
                close();
            }
            return AXError::Success;
        case Origin::Role::Item: {
            const SimMenuItem* item = itemAt(origin);
            if (!item) return AXError::InvalidUIElement;
            if (action == "AXCancel") {
                if (origin.menu == "popup") {
                    ++closedByCancel_;
                    close();
                }
                return AXError::Success;
            }
            // Separators made by the factory are disabled too, so pressing one ends here.
            if (!item->enabled) return AXError::CannotComplete;
            if (item->hasSubmenu) {
                std::string key = origin.menu + ":" + pathText(origin.path);
                // Only the first press starts the delay. Pressing again neither postpones the fill
                // nor counts as another one.
                if (item->lazy && !fills_.count(key)) {
                    fills_[key] = logic_.clock().now() + item->fillDelay;
                    ++lazyFills_;
                    logic_.refresh();
                }
                return AXError::Success;
            }
            // The index needs no check here because itemAt has already resolved this origin
            // against `bar_`.
            std::string menuId = origin.menu == "popup"
                                     ? origin.buttonId
                                     : "bar/" + bar_[std::stoul(origin.menu.substr(4))].title;
            auto titles = titlePath(origin);
            picks_.emplace_back(menuId, titles);
            if (origin.menu == "popup") {
                // The title is set before close() so that the refresh there already shows the new
                // choice.
                if (SimMenuButton* b = button(origin.buttonId)) b->title = item->title;
                close();
            } else {
                logic_.refresh();
            }
            // Called last, when the pick is recorded and the pop-up closed, so a handler sees the
            // final state.
            if (onPick_) onPick_(menuId, titles);
            return AXError::Success;
        }
        case Origin::Role::Other:
            return std::nullopt;
    }
    return std::nullopt;
}

// Consumes Escape only while a menu is open, which includes the wait before a delayed menu
// appears; otherwise the event is left to others.
bool SimMenus::handleEvent(const InputEvent& event) {
    if (event.type != EventType::KeyDown || event.keyCode != keycode::Escape || !open_) return false;
    ++closedByEscape_;
    close();
    return true;
}

}  // namespace velmora::sim
