/*
 * Simulates editing the insert slots of the selected track through a search picker, a hierarchical
 * menu and drags. Actions, attribute writes and input events change picker_, menu_ and drag_; the
 * view methods turn that state into nodes and record in origins_ what their keys stand for, which
 * performAction and writeAttribute look up later. A choice or a drop edits copies of the track's
 * rows after a delay and hands them to applyRows. Callbacks for filtering, formats and lazy
 * submenus compare generation numbers first, so they leave a picker or menu opened since alone.
 */
#include "sim/logic/plugins/SimInsertChain.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "base/Text.hpp"
#include "platform/KeyCodes.hpp"
#include "sim/logic/SimLogic.hpp"
#include "sim/logic/inspector/SimInspector.hpp"
#include "sim/logic/plugins/SimPluginWindows.hpp"

namespace velmora::sim {

namespace {

constexpr double kItemHeight = 22;

// {2, 0} becomes "/2/0"; the slash before an index keeps {1, 2} apart from {12}. menuNode and
// pressMenuItem must build the same text, because Menu::filled is matched on it.
std::string pathKey(const std::vector<std::size_t>& path) {
    std::string out;
    for (auto i : path) out += "/" + std::to_string(i);
    return out;
}

int majorVersion(const std::string& version) {
    // Reads digits up to the first other character, so "12.x" gives 12. Text that does not start
    // with a digit gives 0, which openChooser treats as older than 12.
    int major = 0;
    for (char c : version) {
        if (c < '0' || c > '9') break;
        major = major * 10 + (c - '0');
    }
    return major;
}

}  // namespace

std::vector<SimCatalogueEntry> SimInsertChainConfig::defaultCatalogue() {
    // The order here is the order of the picker's results, and the first appearance of a category
    // or maker sets its place in the menus. The filter matches parts of names, so "channel eq"
    // finds two entries. No entry names its own formats, so the menu offers those of the strip.
    return {{"Channel EQ", "Apple", "EQ"},
            {"Channel EQ (Legacy)", "Apple", "EQ"},
            {"Linear Phase EQ", "Apple", "EQ"},
            {"Vintage Tube EQ", "Apple", "EQ"},
            {"Compressor", "Apple", "Dynamics"},
            {"Limiter", "Apple", "Dynamics"},
            {"Adaptive Limiter", "Apple", "Dynamics"},
            {"Multipressor", "Apple", "Dynamics"},
            {"Noise Gate", "Apple", "Dynamics"},
            {"DeEsser 2", "Apple", "Dynamics"},
            {"ChromaVerb", "Apple", "Reverb"},
            {"Space Designer", "Apple", "Reverb"},
            {"Stereo Delay", "Apple", "Delay"},
            {"Tape Delay", "Apple", "Delay"},
            {"Gain", "Apple", "Utility"},
            {"Velmora Plugin", "Velmora", "Audio Units"},
            {"Pro-Q 3", "FabFilter", "Audio Units"},
            {"Pro-Q 4", "FabFilter", "Audio Units"},
            {"VOS SlickEQ", "Tokyo Dawn Labs", "Audio Units"}};
}

// --- keys ---------------------------------------------------------------------------------------

bool SimInsertChain::isSelectedStripKey(const std::string& key, const std::string& part,
                                        std::string* rest) const {
    // rest receives what follows the prefix and is left untouched on a mismatch, so a caller can
    // reuse one string for several tests.
    const std::string prefix = SimInspector::stripKey("selected") + "/" + part;
    if (key.rfind(prefix, 0) != 0) return false;
    if (rest) *rest = key.substr(prefix.size());
    return true;
}

bool SimInsertChain::owns(const std::string& nodeKey) const {
    if (nodeKey.rfind("plugins/", 0) == 0) return true;
    std::string rest;
    // Under "insert/" just the empty slot and keys ending in "/list" are claimed; a key such as
    // "insert/3" is not.
    if (isSelectedStripKey(nodeKey, "insert/", &rest))
        return rest == "empty" || text::endsWith(rest, "/list");
    return isSelectedStripKey(nodeKey, "emptyslot/", nullptr) ||
           isSelectedStripKey(nodeKey, "insertbar/", nullptr);
}

// --- model --------------------------------------------------------------------------------------

bool SimInsertChain::stereoStrip(int trackId) const {
    const SimTrack* track = logic_.project().track(trackId);
    // An unknown track counts as stereo, and so does any channelMode other than "Mono". In the
    // picker, a stereo strip needs a format press before anything is committed.
    return !track || track->channelMode != "Mono";
}

std::vector<std::string> SimInsertChain::formats(int trackId) const {
    if (stereoStrip(trackId)) return {"Mono", "Mono->Stereo", "Stereo"};
    return {"Mono"};
}

std::vector<std::string> SimInsertChain::results() const {
    std::vector<std::string> out;
    if (!picker_) return out;
    // Matches against filteredFor, the text the list was last filtered for, and not the query
    // still being typed. An empty filter gives no entries rather than the whole catalogue. Results
    // keep catalogue order, and the entry indices in origins_ refer to this vector.
    const std::string needle = text::lowercase(text::trim(picker_->filteredFor));
    if (needle.empty()) return out;
    // Logic's filter looks at the maker as well as the name.
    for (const auto& entry : config_.catalogue)
        if (text::contains(text::lowercase(entry.name), needle) ||
            text::contains(text::lowercase(entry.maker + " " + entry.name), needle))
            out.push_back(entry.name);
    return out;
}

// Builds the tree anew on each call. menuNode and itemAt depend on getting the same indices from
// it, so the order must be a function of the configuration and slotMenu alone. Ordinary categories
// come first, in order of appearance, and "Audio Units" comes last even when it has no entries.
std::vector<SimMenuItem> SimInsertChain::menuItems(bool slotMenu) const {
    std::vector<SimMenuItem> out;
    if (slotMenu) {
        // pressMenuItem takes index 0 of a slot menu as a removal. The two entries added here
        // shift the rest, so with the default catalogue "EQ" is at 2 in a slot menu and at 0 in an
        // insert menu.
        out.push_back(SimMenuItem::item(config_.noPluginTitle));
        out.push_back(SimMenuItem::separator());
    }
    // An open menu keeps to the track it was opened for, even if the selection has changed since.
    const int trackId = menu_ ? menu_->trackId : logic_.project().selectedTrackId;
    std::vector<SimMenuItem> formatItems;
    for (const auto& f : formats(trackId)) formatItems.push_back(SimMenuItem::item(f));
    auto plugin = [&](const SimCatalogueEntry& entry) {
        if (entry.formats.empty())
            return SimMenuItem::submenu(entry.name, formatItems);  // the format leaves come with the plug-in
        std::vector<SimMenuItem> own;
        for (const auto& f : entry.formats) own.push_back(SimMenuItem::item(f));
        return SimMenuItem::submenu(entry.name, std::move(own));
    };
    // Finds or creates the submenu with this title, so entries that share a category or maker end
    // up together. The reference points into list and may dangle once list grows again, so it must
    // be used at once.
    auto addTo = [&](std::vector<SimMenuItem>& list, const std::string& title) -> SimMenuItem& {
        for (auto& item : list)
            if (item.title == title) return item;
        auto item = SimMenuItem::submenu(title, {});
        item.lazy = config_.lazyMenus;
        list.push_back(std::move(item));
        return list.back();
    };
    std::vector<SimMenuItem> categories;
    SimMenuItem audioUnits = SimMenuItem::submenu("Audio Units", {});
    audioUnits.lazy = config_.lazyMenus;
    for (const auto& entry : config_.catalogue) {
        if (entry.category == "Audio Units") {
            addTo(audioUnits.children, entry.maker).children.push_back(plugin(entry));
        } else {
            // Goes down one level per part of the category: "A/B" puts the plug-in into B inside
            // A, creating either one if it is not there yet.
            std::vector<SimMenuItem>* level = &categories;
            for (const auto& part : text::split(entry.category, "/")) level = &addTo(*level, part).children;
            level->push_back(plugin(entry));
        }
    }
    for (auto& c : categories) out.push_back(std::move(c));
    out.push_back(std::move(audioUnits));
    return out;
}

// Follows child indices from the top: in a slot menu with the default catalogue on a stereo strip,
// {2, 0, 2} is "EQ", "Channel EQ", "Stereo". An empty path or an index past the end gives nothing.
// The result is a copy because the tree it is found in is local to this call.
std::optional<SimMenuItem> SimInsertChain::itemAt(const std::vector<std::size_t>& path) const {
    const std::vector<SimMenuItem> items = menuItems(menu_ && menu_->slotMenu);
    const std::vector<SimMenuItem>* level = &items;
    const SimMenuItem* item = nullptr;
    for (auto i : path) {
        if (i >= level->size()) return std::nullopt;
        item = &(*level)[i];
        level = &item->children;
    }
    if (!item) return std::nullopt;
    return *item;
}

// rows and origin run in parallel: origin[i] is the old row now at i, or -1 where the content is
// new or was cleared. They must have equal length, as they shrink together here. Empty rows at the
// end are dropped while gaps between plug-ins stay, so clearing the last of {"A", "", "B"} leaves
// {"A"} with origin {0}.
void SimInsertChain::applyRows(SimTrack& track, std::vector<std::string> rows, std::vector<int> origin) {
    while (!rows.empty() && rows.back().empty()) {
        rows.pop_back();
        origin.pop_back();
    }
    track.plugins = std::move(rows);
    logic_.pluginWindows().remapSlots(track.id, origin);
    logic_.refresh();
}

// The rows are read once the delay has passed, not when the choice was made, so the target is
// checked against the track as it is by then. A missing track, a full chain or a row out of range
// drops the choice silently.
void SimInsertChain::commit(int trackId, Target target, const std::string& plugin) {
    logic_.react(config_.commitDelay, [this, trackId, target, plugin] {
        SimTrack* track = logic_.project().track(trackId);
        if (!track) return;
        std::vector<std::string> rows = track->plugins;
        std::vector<int> origin(rows.size());
        std::iota(origin.begin(), origin.end(), 0);
        // This is the index an appended plug-in will get, taken before the push: with two rows it
        // is 2. The other cases replace it with their target row.
        std::size_t at = rows.size();
        switch (target.kind) {
            case Target::Kind::Append:
                if (rows.size() >= SimInspector::kInsertSlots) return;
                rows.push_back(plugin);
                origin.push_back(-1);
                break;
            case Target::Kind::Gap:
            case Target::Kind::Replace:
                // Overwriting a row leaves the length as it was, so the limit of kInsertSlots is
                // not checked here.
                if (target.row >= rows.size()) return;
                rows[target.row] = plugin;
                origin[target.row] = -1;
                at = target.row;
                break;
            case Target::Kind::Before:
                // A row equal to the size is allowed and acts as an append. Inserting X before row
                // 1 of {A, B} gives {A, X, B} with origin {0, -1, 1}.
                if (target.row > rows.size() || rows.size() >= SimInspector::kInsertSlots) return;
                rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(target.row), plugin);
                origin.insert(origin.begin() + static_cast<std::ptrdiff_t>(target.row), -1);
                at = target.row;
                break;
        }
        // This has to come before the window is opened, because at counts rows in the new order.
        applyRows(*track, std::move(rows), std::move(origin));
        // Logic opens the new plug-in's window.
        logic_.pluginWindows().open(trackId, at);
    });
}

void SimInsertChain::removeRow(int trackId, std::size_t row) {
    logic_.react(config_.commitDelay, [this, trackId, row] {
        SimTrack* track = logic_.project().track(trackId);
        // Rows after the cleared one keep their numbers: clearing row 1 of {A, B, C} gives {A, "",
        // C} with origin {0, -1, 2}. A cleared last row is dropped again by applyRows.
        if (!track || row >= track->plugins.size()) return;
        std::vector<std::string> rows = track->plugins;
        std::vector<int> origin(rows.size());
        std::iota(origin.begin(), origin.end(), 0);
        rows[row].clear();  // the slot stays, empty, between the plug-ins around it
        origin[row] = -1;
        applyRows(*track, std::move(rows), std::move(origin));
    });
}

// --- opening and closing ------------------------------------------------------------------------

void SimInsertChain::openChooser(int trackId, Target target) {
    // Whatever is open closes first; after that either the menu or the picker is scheduled, not
    // both.
    closePicker();
    closeMenu();
    if (!(config_.searchPicker && majorVersion(logic_.state().version) >= 12)) {
        openMenu(trackId, target, false);
        return;
    }
    // Requests are counted here, so the number rises even when pickerNeverOpens keeps the window
    // away.
    ++pickerOpenings_;
    if (config_.pickerNeverOpens) return;
    const int generation = ++generation_;
    logic_.later(config_.pickerOpenDelay, [this, generation, trackId, target] {
        // picker_ is set only now, so until the delay has passed handleEvent does not take keys
        // for it.
        Picker p;
        p.generation = generation;
        p.trackId = trackId;
        p.target = target;
        p.focused = !config_.fieldLosesFocus;
        picker_ = p;
    });
}

void SimInsertChain::openMenu(int trackId, Target target, bool slotMenu) {
    closeMenu();
    ++menuOpenings_;
    // Pickers and menus draw from the same counter. The number is part of their node keys, so the
    // key of a closed one does not match a node of a later one.
    const int generation = ++generation_;
    logic_.later(config_.menuDelay, [this, generation, trackId, target, slotMenu] {
        Menu m;
        m.generation = generation;
        m.trackId = trackId;
        m.target = target;
        m.slotMenu = slotMenu;
        menu_ = m;
    });
}

void SimInsertChain::closePicker() {
    if (!picker_) return;
    picker_.reset();
    logic_.refresh();
}

void SimInsertChain::endPickerAfterCommit() {
    // Callers copy what they need from picker_ before calling this, since closing destroys it.
    // When the picker stays, its query and list remain and another entry can be pressed.
    if (!config_.staysOpenAfterCommit) {
        closePicker();
        return;
    }
    if (!picker_) return;
    picker_->pressed.reset();
    picker_->formatsShown = false;
    logic_.refresh();
}

void SimInsertChain::closeMenu() {
    if (!menu_) return;
    menu_.reset();
    logic_.refresh();
}

// Hides the current list at once and schedules a new one. Each change raises listGeneration, so of
// several quick changes only the last gets its list: after "e" and then "q", the first timer holds
// 1, finds 2 and gives up. The number is also part of the list's node key, which keeps items of an
// earlier list from being taken for new ones.
void SimInsertChain::queryChanged() {
    if (!picker_) return;
    Picker& p = *picker_;
    p.listShown = false;
    p.pressed.reset();
    p.formatsShown = false;
    const int listGeneration = ++p.listGeneration;
    // Blank text, or a written value that does not filter, leaves the list hidden.
    if (!p.filtering || config_.listNeverShows || text::trim(p.query).empty()) return;
    const int generation = p.generation;
    logic_.later(config_.filterDelay, [this, generation, listGeneration] {
        if (!picker_ || picker_->generation != generation || picker_->listGeneration != listGeneration)
            return;
        // Must be set before results() is called, which reads it. A query without matches shows no
        // list at all rather than an empty one.
        picker_->filteredFor = picker_->query;
        picker_->listShown = !results().empty();
    });
}

// --- view ---------------------------------------------------------------------------------------

NodeSpec SimInsertChain::menuNode(const std::string& key, const std::vector<SimMenuItem>& items,
                                  const std::vector<std::size_t>& path, Rect frame) const {
    // Builds one menu level and calls itself for submenus, with path holding the indices from the
    // top. Item 0 in the submenu of item 1 gets a key ending in "/1/sub/0" and the path {1, 0}.
    // The entries made in origins_ are what lets performAction recognise these nodes.
    NodeSpec menu(key, "AXMenu");
    // The height follows the number of items and ignores the one in frame: 3 items give 8 + 66 =
    // 74, and an empty submenu gets the minimum of 60.
    menu.frame(makeRect(frame.minX(), frame.minY(), frame.size.width,
                        std::max(60.0, 8 + kItemHeight * static_cast<double>(items.size()))));
    menu.actions = {"AXCancel"};
    origins_[key] = Origin{Origin::Kind::Menu, 0, path};
    for (std::size_t k = 0; k < items.size(); ++k) {
        const SimMenuItem& item = items[k];
        const std::string itemKey = key + "/" + std::to_string(k);
        const Rect itemFrame = makeRect(frame.minX(), frame.minY() + 4 + kItemHeight * static_cast<double>(k),
                                        frame.size.width, kItemHeight);
        NodeSpec node(itemKey, "AXMenuItem");
        node.set("AXTitle", item.title).set("AXEnabled", item.enabled).frame(itemFrame);
        node.actions = {"AXPress", "AXCancel"};
        auto itemPath = path;
        itemPath.push_back(k);
        origins_[itemKey] = Origin{Origin::Kind::MenuItem, 0, itemPath};
        if (item.hasSubmenu) {
            // A lazy submenu is built without items until its path is in filled, so it can be seen
            // but offers nothing to press.
            const bool shows = !item.lazy || (menu_ && menu_->filled.count(pathKey(itemPath)) > 0);
            node.add(menuNode(itemKey + "/sub", shows ? item.children : std::vector<SimMenuItem>{}, itemPath,
                              makeRect(frame.maxX(), itemFrame.minY(), frame.size.width, 0)));
        }
        menu.add(std::move(node));
    }
    return menu;
}

void SimInsertChain::decorateWindow(int windowId, NodeSpec& window) const {
    // The menu belongs to window 0 alone. Building another window must not clear the entries
    // recorded for it.
    if (windowId != 0) return;
    // Entries of the previous build go before the early returns below, so the keys of a closed
    // menu stop being answered. The picker's entries share the map and are left alone.
    for (auto it = origins_.begin(); it != origins_.end();)
        it = it->first.rfind("plugins/menu/", 0) == 0 ? origins_.erase(it) : std::next(it);
    if (!menu_) return;
    const auto* inspector = logic_.component<SimInspector>();
    if (!inspector) return;
    const Rect strip = inspector->selectedStripFrame();
    const Rect row = SimInspector::insertRowFrame(strip, menu_->target.row);
    window.add(menuNode("plugins/menu/" + std::to_string(menu_->generation), menuItems(menu_->slotMenu), {},
                        makeRect(strip.maxX() + 4, row.minY(), 200, 0)));
}

void SimInsertChain::contributeTopLevel(std::vector<NodeSpec>& topLevel) const {
    // Clears the picker's keys only; clearing the whole map would make an open menu deaf to
    // presses.
    for (auto it = origins_.begin(); it != origins_.end();)
        it = it->first.rfind("plugins/picker/", 0) == 0 ? origins_.erase(it) : std::next(it);
    if (!picker_) return;
    const auto* inspector = logic_.component<SimInspector>();
    if (!inspector) return;
    const Picker& p = *picker_;
    const Rect strip = inspector->selectedStripFrame();
    // An appending target carries no useful row, so the picker stands beside the first row after
    // the existing ones: with 3 rows, at index 3. A missing track counts as having none.
    const Rect row = SimInspector::insertRowFrame(
        strip, p.target.kind == Target::Kind::Append
                   ? logic_.project().track(p.trackId) ? logic_.project().track(p.trackId)->plugins.size() : 0
                   : p.target.row);
    const Rect frame = makeRect(strip.maxX() + 10, row.minY(), 300, 440);
    const std::string key = "plugins/picker/" + std::to_string(p.generation);
    NodeSpec window(key, "AXWindow");
    window.set("AXTitle", "").set("AXSubrole", "AXFloatingWindow").frame(frame);

    NodeSpec field(key + "/field", "AXTextField");
    field.set("AXSubrole", "AXSearchField")
        .set("AXDescription", "search")
        .set("AXValue", p.query)
        .set("AXFocused", p.focused)
        .frame(makeRect(frame.minX() + 10, frame.minY() + 8, frame.size.width - 20, 22));
    field.settable = {"AXValue", "AXFocused"};
    origins_[key + "/field"] = Origin{Origin::Kind::PickerField, 0, {}};
    window.add(std::move(field));

    if (p.listShown) {
        const auto entries = results();
        const std::string listKey = key + "/list/" + std::to_string(p.listGeneration);
        const Rect listFrame =
            makeRect(frame.minX() + 10, frame.minY() + 40, frame.size.width - 20,
                     std::max(60.0, 8 + kItemHeight * static_cast<double>(entries.size())));
        NodeSpec list(listKey, "AXMenu");
        list.frame(listFrame);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::string itemKey = listKey + "/item/" + std::to_string(i);
            const Rect itemFrame =
                makeRect(listFrame.minX(), listFrame.minY() + 4 + kItemHeight * static_cast<double>(i),
                         listFrame.size.width, kItemHeight);
            NodeSpec item(itemKey, "AXMenuItem");
            item.set("AXTitle", entries[i]).set("AXEnabled", true).frame(itemFrame);
            item.actions = {"AXPress"};
            origins_[itemKey] = Origin{Origin::Kind::PickerEntry, i, {}};
            // pressed is optional, and an empty one equals no index, so without a pressed entry no
            // submenu is added.
            if (p.formatsShown && p.pressed == i) {
                const auto options = formats(p.trackId);
                NodeSpec sub(itemKey + "/formats", "AXMenu");
                sub.frame(makeRect(listFrame.maxX(), itemFrame.minY(), 140,
                                   8 + kItemHeight * static_cast<double>(options.size())));
                for (std::size_t j = 0; j < options.size(); ++j) {
                    const std::string optionKey = itemKey + "/formats/" + std::to_string(j);
                    NodeSpec option(optionKey, "AXMenuItem");
                    option.set("AXTitle", options[j])
                        .set("AXEnabled", true)
                        .frame(makeRect(listFrame.maxX(),
                                        itemFrame.minY() + 4 + kItemHeight * static_cast<double>(j), 140,
                                        kItemHeight));
                    option.actions = {"AXPress"};
                    // The index is that of the format. Which entry it belongs to is known from
                    // picker_->pressed alone.
                    origins_[optionKey] = Origin{Origin::Kind::PickerFormat, j, {}};
                    sub.add(std::move(option));
                }
                item.add(std::move(sub));
            }
            list.add(std::move(item));
        }
        window.add(std::move(list));
    }
    topLevel.push_back(std::move(window));
}

// --- behaviour ----------------------------------------------------------------------------------

std::optional<AXError> SimInsertChain::writeAttribute(SimNode& node, const std::string& attribute,
                                                      const AXValue& value) {
    // Only the search field of an open picker takes writes here; other nodes get nullopt rather
    // than an error.
    auto origin = origins_.find(node.key);
    if (origin == origins_.end() || origin->second.kind != Origin::Kind::PickerField || !picker_)
        return std::nullopt;
    if (attribute == "AXValue") {
        // A configured error wins even over a value of the wrong type. valueWriteNotStuck, in
        // contrast, reports success for text and leaves the query as it was.
        if (config_.valueWriteError) return *config_.valueWriteError;
        const std::string* text = value.text();
        if (!text) return AXError::IllegalArgument;
        if (config_.valueWriteNotStuck) return AXError::Success;
        picker_->query = *text;
        // Set before queryChanged, which stops early when filtering is off. Typing a key turns it
        // on again in handleEvent.
        picker_->filtering = !config_.valueWriteDoesNotFilter;
        queryChanged();
        logic_.refresh();
        return AXError::Success;
    }
    if (attribute == "AXFocused") {
        // Reports success even when the focus cannot change. Focus matters because handleEvent
        // adds typed text only while it is set.
        if (!config_.fieldLosesFocus && value.boolean()) picker_->focused = *value.boolean();
        logic_.refresh();
        return AXError::Success;
    }
    return std::nullopt;
}

void SimInsertChain::pressMenuItem(const std::vector<std::size_t>& path) {
    if (!menu_) return;
    const auto item = itemAt(path);
    // Separators take up an index in the path but are not items, so a press on one ends here.
    if (!item || !item->enabled || item->kind != SimMenuItem::Kind::Item) return;
    if (item->hasSubmenu) {
        // Pressing a submenu does not commit anything. A lazy one is scheduled to fill, and the
        // generation check keeps that from reaching a menu opened in the meantime.
        if (item->lazy && !menu_->filled.count(pathKey(path))) {
            const int generation = menu_->generation;
            const std::string key = pathKey(path);
            logic_.later(config_.submenuFill, [this, generation, key] {
                if (menu_ && menu_->generation == generation) menu_->filled.insert(key);
            });
        }
        return;
    }
    // The titles are looked up while menu_ is still set, because itemAt asks it whether this is a
    // slot menu. After closeMenu the top-level indices of a slot menu would be off by two.
    lastMenuPick_.clear();
    for (std::size_t depth = 1; depth <= path.size(); ++depth)
        if (const auto along = itemAt(
                std::vector<std::size_t>(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(depth))))
            lastMenuPick_.push_back(along->title);
    std::string plugin;
    // The leaf is a format, so the plug-in is the title one level above it: "Channel EQ" for the
    // path "EQ", "Channel EQ", "Stereo". The format is kept in lastMenuPick_ but not passed to
    // commit.
    if (path.size() >= 2)
        if (const auto parent = itemAt(std::vector<std::size_t>(path.begin(), path.end() - 1)))
            plugin = parent->title;
    // Copied because closeMenu destroys the menu, while its track and target are needed below.
    const Menu m = *menu_;
    closeMenu();
    if (m.slotMenu && config_.slotMenuIgnoresPress) return;
    // Recognised by position and not by title, so noPluginTitle can be any text.
    if (m.slotMenu && path.size() == 1 && path[0] == 0) {
        removeRow(m.trackId, m.target.row);
        return;
    }
    if (!plugin.empty()) commit(m.trackId, m.target, plugin);
}

std::optional<AXError> SimInsertChain::performAction(SimNode& node, const std::string& action) {
    const int selected = logic_.project().selectedTrackId;
    std::string rest;
    // AXShowMenu counts as a press on the strip's slots, but not on menu or picker nodes, which
    // test for AXPress itself.
    const bool press = action == "AXPress" || action == "AXShowMenu";
    if (isSelectedStripKey(node.key, "insert/", &rest)) {
        if (!press) return std::nullopt;
        if (rest == "empty") {
            openChooser(selected, Target{});
            return AXError::Success;
        }
        if (text::endsWith(rest, "/list")) {
            // Cuts the five characters of "/list", so "3/list" gives row 3.
            auto row = text::parseInteger(rest.substr(0, rest.size() - 5));
            if (!row || *row < 0) return AXError::Failure;
            openMenu(selected, Target{Target::Kind::Replace, static_cast<std::size_t>(*row)}, true);
            return AXError::Success;
        }
        return std::nullopt;
    }
    for (const auto& [part, kind] :
         {std::pair<std::string, Target::Kind>{"emptyslot/", Target::Kind::Gap},
          std::pair<std::string, Target::Kind>{"insertbar/", Target::Kind::Before}}) {
        if (!isSelectedStripKey(node.key, part, &rest)) continue;
        auto row = text::parseInteger(rest);
        if (!press || !row || *row < 0) return AXError::Failure;
        openChooser(selected, Target{kind, static_cast<std::size_t>(*row)});
        return AXError::Success;
    }
    auto origin = origins_.find(node.key);
    if (origin == origins_.end()) return std::nullopt;
    // Copied because closing the menu refreshes, and building the view erases entries from
    // origins_.
    const Origin o = origin->second;
    if (o.kind == Origin::Kind::Menu) {
        if (action != "AXCancel") return AXError::ActionUnsupported;
        closeMenu();
        return AXError::Success;
    }
    if (o.kind == Origin::Kind::MenuItem) {
        if (action == "AXCancel") {
            closeMenu();
            return AXError::Success;
        }
        if (action != "AXPress") return AXError::ActionUnsupported;
        pressMenuItem(o.path);
        return AXError::Success;
    }
    if (!picker_ || action != "AXPress") return AXError::ActionUnsupported;
    const auto entries = results();
    if (o.kind == Origin::Kind::PickerEntry) {
        if (o.index >= entries.size()) return AXError::Failure;
        // A mono strip has a single format, so the entry commits at once. Otherwise the press is
        // remembered and the format submenu follows after formatDelay.
        if (!stereoStrip(picker_->trackId)) {
            const Picker p = *picker_;
            endPickerAfterCommit();
            commit(p.trackId, p.target, entries[o.index]);
            return AXError::Success;
        }
        picker_->pressed = o.index;
        const int generation = picker_->generation;
        logic_.later(config_.formatDelay, [this, generation] {
            if (picker_ && picker_->generation == generation) picker_->formatsShown = true;
        });
        return AXError::Success;
    }
    if (o.kind == Origin::Kind::PickerFormat) {
        // Fails if no entry is remembered as pressed, as happens once the query has changed.
        if (!picker_->pressed || *picker_->pressed >= entries.size()) return AXError::Failure;
        const Picker p = *picker_;
        endPickerAfterCommit();
        commit(p.trackId, p.target, entries[*p.pressed]);
        return AXError::Success;
    }
    return AXError::ActionUnsupported;
}

// --- pointer and keys ---------------------------------------------------------------------------

std::optional<std::size_t> SimInsertChain::rowAt(Point p, bool filledOnly) const {
    const auto* inspector = logic_.component<SimInspector>();
    const SimTrack* track = logic_.project().track(logic_.project().selectedTrackId);
    // Without a visible Inspector there are no rows to hit, whatever the point.
    if (!inspector || !track || !logic_.state().inspectorShown) return std::nullopt;
    const Rect strip = inspector->selectedStripFrame();
    for (std::size_t r = 0; r < track->plugins.size(); ++r)
        if (SimInspector::insertRowFrame(strip, r).contains(p) && (!filledOnly || !track->plugins[r].empty()))
            return r;
    return std::nullopt;
}

std::optional<std::size_t> SimInsertChain::insertLineAt(Point p) const {
    const auto* inspector = logic_.component<SimInspector>();
    const SimTrack* track = logic_.project().track(logic_.project().selectedTrackId);
    if (!inspector || !track || !logic_.state().inspectorShown) return std::nullopt;
    const Rect strip = inspector->selectedStripFrame();
    for (std::size_t r = 0; r < track->plugins.size(); ++r) {
        if (track->plugins[r].empty()) continue;
        const Rect f = SimInspector::insertRowFrame(strip, r);
        // The line is a band 2 units high around the top edge of a filled row: for a top at 100 it
        // runs from 98.5 up to, but not including, 100.5.
        if (p.x >= f.minX() && p.x <= f.maxX() && p.y >= f.minY() - 1.5 && p.y < f.minY() + 0.5) return r;
    }
    return std::nullopt;
}

void SimInsertChain::drop(std::size_t source, Point at) {
    // Counted before anything is decided, so drops that only open a window or change nothing are
    // included.
    ++drops_;
    const int trackId = logic_.project().selectedTrackId;
    if (config_.dragsThatOpenWindow > 0) {
        --config_.dragsThatOpenWindow;
        logic_.pluginWindows().open(trackId, source);
        return;
    }
    logic_.react(config_.dragSettle, [this, trackId, source, at] {
        SimTrack* track = logic_.project().track(trackId);
        const auto* inspector = logic_.component<SimInspector>();
        // The rows may have changed during dragSettle, so the source is checked again before it is
        // used as an index.
        if (!track || !inspector || source >= track->plugins.size()) return;
        std::vector<std::string> rows = track->plugins;
        std::vector<int> origin(rows.size());
        std::iota(origin.begin(), origin.end(), 0);
        const Rect strip = inspector->selectedStripFrame();
        // The row under the drop point; above the first row counts as its top, below the last as the end.
        std::size_t row = rows.size();
        bool topRegion = false;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const Rect f = SimInspector::insertRowFrame(strip, r);
            if (at.y < f.minY() - 2 && r == 0) {
                row = 0;
                topRegion = true;
                break;
            }
            // Rows reach 2 units beyond their frame. For a top at 100, a drop from 98 up to 106 is
            // in the top region and aims at the insert point; lower down it aims at the row
            // itself.
            if (at.y >= f.minY() - 2 && at.y < f.maxY() + 2) {
                row = r;
                topRegion = at.y < f.minY() + 6;
                break;
            }
        }
        if (row == source) return;
        // Both vectors must change together, or the plug-in windows would be remapped to the wrong
        // rows.
        auto swapRows = [&](std::size_t a, std::size_t b) {
            std::swap(rows[a], rows[b]);
            std::swap(origin[a], origin[b]);
        };
        // Dropped below the last row, the plug-in moves to the end: source 0 of {A, B, C} gives
        // {B, C, A} with origin {1, 2, 0}.
        if (row >= rows.size()) {
            const std::string moving = rows[source];
            rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(source));
            origin.erase(origin.begin() + static_cast<std::ptrdiff_t>(source));
            rows.push_back(moving);
            origin.push_back(static_cast<int>(source));
        } else if (rows[row].empty() || !topRegion || config_.dragSwaps) {
            swapRows(source, row);  // into an empty row, or onto a plug-in: the two change places
        } else {
            const std::string moving = rows[source];
            rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(source));
            origin.erase(origin.begin() + static_cast<std::ptrdiff_t>(source));
            // Erasing the source moves later rows up by one. Dragging row 0 of {A, B, C} to the
            // top of row 2 inserts at 1, giving {B, A, C} with origin {1, 0, 2}.
            const std::size_t at = row > source ? row - 1 : row;
            rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at), moving);
            origin.insert(origin.begin() + static_cast<std::ptrdiff_t>(at), static_cast<int>(source));
        }
        applyRows(*track, std::move(rows), std::move(origin));
    });
}

bool SimInsertChain::handleEvent(const InputEvent& event) {
    if (event.type == EventType::KeyDown) {
        // Escape counts only when the event carries no text; with text it is treated as typing.
        // The picker closes before a menu does.
        if (event.keyCode == keycode::Escape && event.unicode.empty()) {
            if (picker_) {
                closePicker();
                return true;
            }
            if (menu_) {
                closeMenu();
                return true;
            }
            return false;
        }
        if (!picker_) return false;
        if (!event.unicode.empty() && picker_->focused && !config_.ignoresTyping) {
            picker_->query += text::fromUtf16(event.unicode);
            picker_->filtering = true;
            queryChanged();
            logic_.refresh();
        }
        return true;  // the picker in front takes the keys
    }
    // Key releases are taken while the picker is up, matching the presses it takes.
    if (event.type == EventType::KeyUp) return picker_.has_value();
    if (event.type == EventType::MouseMoved) {
        lastHover_ = std::make_pair(event.location, logic_.clock().now());
        return false;
    }
    if (event.type == EventType::LeftMouseDown) {
        // With a picker or menu open, a click starts neither a new chooser nor a drag.
        if (picker_ || menu_) return false;
        if (auto line = insertLineAt(event.location)) {
            // The pointer must have moved within 40 units of the click's height during the last 2
            // seconds; its horizontal position is not compared.
            const bool hovered = lastHover_ &&
                                 logic_.clock().now() - lastHover_->second < std::chrono::seconds(2) &&
                                 std::abs(lastHover_->first.y - event.location.y) < 40;
            if (hovered || !config_.insertLineNeedsHover) {
                openChooser(logic_.project().selectedTrackId, Target{Target::Kind::Before, *line});
                return true;
            }
            return false;
        }
        // Tested after the insert line, because the top half unit of a filled row belongs to both.
        if (auto row = rowAt(event.location, true)) {
            drag_ = Drag{*row, event.location, event.location};
            return true;
        }
        return false;
    }
    if (event.type == EventType::LeftMouseDragged && drag_) {
        drag_->last = event.location;
        return true;
    }
    if (event.type == EventType::LeftMouseUp && drag_) {
        const Drag d = *drag_;
        drag_.reset();
        // Movement of less than 4 units is a click, not a drag: 3 across and 2 down is about 3.6
        // and drops nothing. The release is taken either way.
        if (std::hypot(event.location.x - d.start.x, event.location.y - d.start.y) >= 4)
            drop(d.row, event.location);
        return true;
    }
    return false;
}

void SimInsertChain::processEnded() {
    // Clears what was on screen or under way. The counters, the configuration and generation_
    // carry on, so node keys built later do not repeat earlier ones.
    picker_.reset();
    menu_.reset();
    drag_.reset();
    lastHover_.reset();
}

}  // namespace velmora::sim
