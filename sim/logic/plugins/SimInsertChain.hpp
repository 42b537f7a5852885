#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Clock.hpp"
#include "sim/logic/SimComponent.hpp"
#include "sim/logic/controls/SimMenu.hpp"

namespace velmora::sim {

class SimLogic;
struct SimTrack;

// One plug-in Logic can insert: its name, its maker and the category of Logic's insert menu it is
// listed under ("Audio Units" for third-party components, listed by maker; "A/B" for a category B
// inside a category A).
struct SimCatalogueEntry {
    std::string name;
    std::string maker = "Apple";
    std::string category;
    std::vector<std::string> formats{};  // the channel formats its menu item offers; empty: the strip's
};

// How the chain editing of the simulated Logic behaves; the defaults are a normal desktop.
struct SimInsertChainConfig {
    std::vector<SimCatalogueEntry> catalogue = defaultCatalogue();
    // Logic 12 answers a click on an empty slot or an insert line with the search picker; older
    // versions, or this switched off, with the hierarchical insert menu.
    bool searchPicker = true;
    bool pickerNeverOpens = false;
    Clock::Duration pickerOpenDelay = std::chrono::milliseconds(250);  // late: raise it
    Clock::Duration filterDelay = std::chrono::milliseconds(150);      // typed text → filtered list
    Clock::Duration formatDelay = std::chrono::milliseconds(80);       // entry press → format submenu
    Clock::Duration commitDelay = std::chrono::milliseconds(120);      // choice → plug-in in the strip
    Clock::Duration menuDelay = std::chrono::milliseconds(100);        // press → insert or slot menu
    Clock::Duration submenuFill = std::chrono::milliseconds(60);       // lazy submenu press → items
    Clock::Duration dragSettle = std::chrono::milliseconds(150);       // drop → the strip's new order
    // Faults of the picker's search field.
    std::optional<AXError> valueWriteError;  // "AXValue" writes fail with this
    bool valueWriteNotStuck = false;         // "AXValue" writes succeed but the field stays empty
    bool valueWriteDoesNotFilter = false;    // a written value shows but filters nothing; typing does
    bool ignoresTyping = false;              // typed keys change nothing
    bool listNeverShows = false;             // the field takes text but no result list appears
    bool fieldLosesFocus = false;            // the field is not focused and cannot be focused
    bool staysOpenAfterCommit = false;       // the picker is still up after the plug-in went in
    // Faults of the menus and drags.
    bool lazyMenus = false;             // submenus fill only once their item is pressed
    bool slotMenuIgnoresPress = false;  // "No Plug-in" and other slot-menu picks change nothing
    std::string noPluginTitle = "No Plug-in";
    bool dragSwaps = false;            // a drop on an insert point swaps instead of inserting
    int dragsThatOpenWindow = 0;       // this many drags only open the plug-in's window
    bool insertLineNeedsHover = true;  // the line between slots shows only under the pointer

    static std::vector<SimCatalogueEntry> defaultCatalogue();
};

// The insert chain of the selected track's Inspector strip as the user edits it: the search picker
// of Logic 12 (a floating window with a search field that takes typed or written text and a result
// list that filters as it changes, entries that commit at once on a mono strip or through a format
// submenu), the hierarchical insert menu (categories, makers under "Audio Units", format leaves), each
// filled slot's list menu ("No Plug-in" empties the slot), and dragging a slot to another place. Every
// change goes into the project model, so the Inspector and the Mixer show it.
class SimInsertChain final : public SimComponent {
  public:
    explicit SimInsertChain(SimLogic& logic) : logic_(logic) {}

    SimInsertChainConfig& config() { return config_; }

    // --- state, for tests ---
    bool pickerOpen() const { return picker_.has_value(); }
    std::string pickerQuery() const { return picker_ ? picker_->query : std::string(); }
    bool menuOpen() const { return menu_.has_value(); }
    int pickerOpenings() const { return pickerOpenings_; }
    int menuOpenings() const { return menuOpenings_; }
    // The titles along the insert menu's last pressed leaf, from the top ("EQ", "Channel EQ", "Stereo").
    const std::vector<std::string>& lastMenuPick() const { return lastMenuPick_; }
    int drops() const { return drops_; }

    // --- SimComponent ---
    bool owns(const std::string& nodeKey) const override;
    void decorateWindow(int windowId, NodeSpec& window) const override;
    void contributeTopLevel(std::vector<NodeSpec>& topLevel) const override;
    std::optional<AXError> writeAttribute(SimNode& node, const std::string& attribute,
                                          const AXValue& value) override;
    std::optional<AXError> performAction(SimNode& node, const std::string& action) override;
    bool handleEvent(const InputEvent& event) override;
    void processEnded() override;

  private:
    // Where a chosen plug-in goes: after the last row, into an empty row, or before a filled row.
    struct Target {
        enum class Kind { Append, Gap, Before, Replace } kind = Kind::Append;
        std::size_t row = 0;
    };
    struct Picker {
        int generation = 0;
        int trackId = 0;
        Target target;
        std::string query;
        bool focused = true;
        bool filtering = true;  // the shown list follows the query
        std::string filteredFor;
        bool listShown = false;
        int listGeneration = 0;
        std::optional<std::size_t> pressed;  // the entry whose format submenu is shown
        bool formatsShown = false;
    };
    struct Menu {
        int generation = 0;
        int trackId = 0;
        Target target;
        bool slotMenu = false;
        std::set<std::string> filled;  // paths of lazy submenus that have filled
    };
    struct Drag {
        std::size_t row = 0;
        Point start;
        Point last;
    };
    struct Origin {
        enum class Kind { PickerField, PickerEntry, PickerFormat, MenuItem, Menu } kind = Kind::MenuItem;
        std::size_t index = 0;
        std::vector<std::size_t> path;
    };

    void openChooser(int trackId, Target target);
    void openMenu(int trackId, Target target, bool slotMenu);
    void closePicker();
    // After a committed choice: the picker goes away, or stays up (the fault above) with its entry
    // no longer pressed.
    void endPickerAfterCommit();
    void closeMenu();
    void queryChanged();
    std::vector<std::string> results() const;
    bool stereoStrip(int trackId) const;
    std::vector<std::string> formats(int trackId) const;
    std::vector<SimMenuItem> menuItems(bool slotMenu) const;
    std::optional<SimMenuItem> itemAt(const std::vector<std::size_t>& path) const;
    NodeSpec menuNode(const std::string& key, const std::vector<SimMenuItem>& items,
                      const std::vector<std::size_t>& path, Rect frame) const;
    void pressMenuItem(const std::vector<std::size_t>& path);
    void commit(int trackId, Target target, const std::string& plugin);
    void removeRow(int trackId, std::size_t row);
    void drop(std::size_t source, Point at);
    // Rearranges the track's rows and tells the plug-in windows where each went.
    void applyRows(SimTrack& track, std::vector<std::string> rows, std::vector<int> origin);
    std::optional<std::size_t> rowAt(Point p, bool filledOnly) const;
    std::optional<std::size_t> insertLineAt(Point p) const;
    bool isSelectedStripKey(const std::string& key, const std::string& part, std::string* rest) const;

    SimLogic& logic_;
    SimInsertChainConfig config_;
    std::optional<Picker> picker_;
    std::optional<Menu> menu_;
    std::optional<Drag> drag_;
    std::optional<std::pair<Point, Clock::TimePoint>> lastHover_;
    int generation_ = 0;
    int pickerOpenings_ = 0;
    int menuOpenings_ = 0;
    std::vector<std::string> lastMenuPick_;
    int drops_ = 0;
    mutable std::map<std::string, Origin> origins_;
};

}  // namespace velmora::sim
