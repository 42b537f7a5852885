#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/logic/SimComponent.hpp"
#include "sim/logic/controls/SimMenu.hpp"

namespace velmora::sim {

class SimLogic;

// Logic's menus: pop-up menu buttons in its windows and the menu bar. A button opens its menu with
// "AXShowMenu" or "AXPress" (late or never when told so); the open menu is mounted under the button
// or shown at the top level (then it is the application's "AXFocusedUIElement"); lazy submenus
// fill only after their item is pressed; pressing a leaf picks it and closes the menu; "AXCancel"
// on the menu or the Escape key closes it. Each opening makes new elements, and closing invalidates
// them, as on a real desktop.
class SimMenus final : public SimComponent {
  public:
    using PickHandler =
        std::function<void(const std::string& menuId, const std::vector<std::string>& titlePath)>;

    explicit SimMenus(SimLogic& logic);

    SimMenuButton& addButton(SimMenuButton button);
    SimMenuButton* button(const std::string& id);
    void setMenuBar(std::vector<SimMenuBarMenu> menus);
    void setPickHandler(PickHandler handler) { onPick_ = std::move(handler); }

    // --- state, for tests ---
    std::optional<std::string> openMenuButton() const;
    // Every picked item as its menu's id ("bar/<menu title>" for the menu bar) and its title path.
    const std::vector<std::pair<std::string, std::vector<std::string>>>& picks() const { return picks_; }
    int closedByEscape() const { return closedByEscape_; }
    int closedByCancel() const { return closedByCancel_; }
    int lazyFills() const { return lazyFills_; }
    AXElement buttonElement(const std::string& id) const;
    std::string buttonKey(const std::string& id) const { return "menus/button/" + id; }

    // --- SimComponent ---
    bool owns(const std::string& nodeKey) const override;
    void decorateWindow(int windowId, NodeSpec& window) const override;
    void contributeTopLevel(std::vector<NodeSpec>& topLevel) const override;
    std::optional<AXResult<AXValue>> readAttribute(SimNode& node, const std::string& attribute) override;
    std::optional<AXError> performAction(SimNode& node, const std::string& action) override;
    bool handleEvent(const InputEvent& event) override;

  private:
    // Where a node of a menu came from: which menu ("" for the open pop-up, else "bar/<i>") and the
    // path of indices to its item.
    struct Origin {
        std::string menu;
        std::vector<std::size_t> path;
        enum class Role { Button, Menu, Item, Submenu, Other } role = Role::Other;
        std::string buttonId;
    };
    struct Open {
        std::string buttonId;
        int generation = 0;
        Clock::TimePoint shownAt{};
    };

    NodeSpec menuNode(const std::string& menu, const std::string& keyBase,
                      const std::vector<SimMenuItem>& items, std::vector<std::size_t> path,
                      const std::string& key) const;
    void itemNodes(const std::string& menu, const std::string& keyBase, const std::vector<SimMenuItem>& items,
                   const std::vector<std::size_t>& path, NodeSpec& parent) const;
    const SimMenuItem* itemAt(const Origin& origin) const;
    std::vector<std::string> titlePath(const Origin& origin) const;
    bool filled(const std::string& menu, const std::vector<std::size_t>& path) const;
    std::string visibleState() const;
    void catchUp();  // rebuilds the view when time has made a late menu or submenu appear
    void open(const std::string& buttonId);
    void close();
    std::string openKeyBase() const;

    SimLogic& logic_;
    std::vector<std::unique_ptr<SimMenuButton>> buttons_;
    std::vector<SimMenuBarMenu> bar_;
    std::optional<Open> open_;
    int generation_ = 0;
    std::map<std::string, Clock::TimePoint> fills_;  // menu + path → when its lazy submenu fills
    mutable std::map<std::string, Origin> origins_;  // node key → origin, rebuilt with the view
    mutable std::string shownState_;
    PickHandler onPick_;
    std::vector<std::pair<std::string, std::vector<std::string>>> picks_;
    int closedByEscape_ = 0;
    int closedByCancel_ = 0;
    int lazyFills_ = 0;
};

}  // namespace velmora::sim
