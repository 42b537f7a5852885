import QtQuick
import QtQuick.Controls
import Velmora.Chat

// Unstyled button base for hover-aware controls. It paints nothing and exposes `isHovered` so the
// child label can style its own hover state. `clicked` fires once per click independent of hover.
// A disabled button (the item's own `enabled`) takes no clicks but still shows its help text.
// Tab and Shift+Tab reach it; while it has the keyboard it draws the focus ring and Space presses it
// (Return stays the key of a window's or sheet's default action, as on the desktop). A button that
// is not shown takes no key: when it goes while it has the keyboard, the keyboard moves on to the
// next control, unless the view that hid it has already put the keyboard elsewhere.
// Assistive technology finds it as a button named by its label (`accessibleName`), else by its help
// text, with its disabled state, and presses it as a click would.
Item {
    id: button
    readonly property bool isHovered: area.containsMouse
    property string helpText
    // Whether only the capsule (or circle) inside the button's box takes the pointer.
    property bool capsuleShaped: false
    // Otherwise, when above 0, the corner radius of the rounded rectangle that takes the pointer.
    property real cornerRadius: 0
    // The shape the focus ring follows: the button's own, unless its label draws another.
    property real focusRadius: capsuleShaped ? Math.min(width, height) / 2 : cornerRadius
    // How far outside the button the ring runs: clear of a filled label, so the ring shows on it
    // whatever its colour; a row inside a clipped list keeps it on its own edge (0).
    property real focusSpread: 2
    // The menu a secondary click opens, if any (a `Menu`); without one the button takes primary clicks only.
    property var contextMenu: null
    property alias cursorShape: area.cursorShape
    // The name a screen reader reads: a button with a visible label sets it to that label.
    property string accessibleName: helpText
    // Tells the window's accessibility this item is a control from its making on.
    readonly property bool accessibleControl: true
    default property alias content: holder.data
    signal clicked()

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height
    opacity: enabled ? 1 : 0.5
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.description: helpText !== accessibleName ? helpText : ""
    Accessible.focusable: true
    Accessible.onPressAction: {
        if (button.enabled && button.visible) button.clicked()
    }
    Keys.onPressed: (event) => {
        if (!button.visible) return
        if (event.modifiers & (Qt.ShiftModifier | Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier)) return
        if (event.key !== Qt.Key_Space) return
        event.accepted = true
        if (!event.isAutoRepeat) button.clicked()
    }
    KeyboardLeavesHidden { control: button }
    // Opens the button's menu under it, as assistive technology asks for it.
    function showContextMenu() {
        if (button.contextMenu && button.visible) button.contextMenu.popup(button, 0, button.height)
    }

    Item {
        id: holder
        anchors.fill: parent
    }
    MouseArea {
        id: area
        objectName: "hoverArea"
        anchors.fill: parent
        containmentMask: button.capsuleShaped || button.cornerRadius > 0 ? shape : null
        hoverEnabled: true
        acceptedButtons: button.contextMenu ? Qt.LeftButton | Qt.RightButton : Qt.LeftButton
        onClicked: (mouse) => {
            if (mouse.button === Qt.RightButton) button.contextMenu.popup()
            else button.clicked()
        }
    }
    FocusRing {
        control: button
        cornerRadius: button.focusRadius
        spread: button.focusSpread
    }
    CapsuleMask {
        id: shape
        target: area
        radius: button.capsuleShaped ? Math.min(area.width, area.height) / 2 : button.cornerRadius
    }
    HelpTip {
        id: help
        text: button.helpText
        hovered: area.containsMouse
        pressed: area.pressed
    }
    ToolTip.visible: help.shows
    ToolTip.text: help.text
    ToolTip.delay: help.delay
    // A button that goes while its help text waits to show (its chat switched away or closed under
    // the pointer) keeps its hover to the end: the text goes with it instead of opening over nothing.
    Component.onDestruction: ToolTip.hide()
}
