import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Velmora.Chat

// Presents one sheet over the window, modal to the pointer and to the keyboard: what is behind it is
// dimmed and takes no click, wheel or key, the window's shortcuts wait until it closes, and Tab moves
// among the sheet's own controls only. The sheet is built afresh at every presentation so its own
// state starts anew; a sheet taller than the window scrolls as a whole. One sheet is up over a window
// at a time: one asked for while another is up comes up once that one closes. Assistive technology
// meets it as a dialog named by the sheet's title (the sheet's `title`, when it has one).
Item {
    id: host
    property bool shown: false
    property Component sheet
    anchors.fill: parent
    // The window's turn is this sheet's: it is up.
    property bool presenting: false
    readonly property bool wanted: host.shown && host.Window.window !== null
    onWantedChanged: updateTurn()
    function updateTurn() {
        if (wanted && !presenting)
            presenting = SheetTurns.take(host)
        else if (!wanted && presenting) {
            presenting = false
            SheetTurns.give(host)
        }
    }
    Connections {
        target: SheetTurns
        function onFreed() { host.updateTurn() }
    }
    Component.onCompleted: updateTurn()
    Component.onDestruction: if (presenting) SheetTurns.give(host)
    // Where the keyboard was when the sheet opened: it goes back there once the sheet closes. A sheet
    // opened from a menu gives it back to where it was before the menu opened (the menu's button when
    // the keyboard opened it, the control that had it when a click did).
    property Item focusBefore: null

    function within(focused, sheet) {
        for (let at = focused; at !== null; at = at.parent)
            if (at === sheet) return true
        return false
    }

    Popup {
        id: popup
        objectName: host.objectName.length > 0 ? host.objectName + "Popup" : ""
        x: 0
        y: 0
        width: host.width
        height: host.height
        padding: 0
        modal: true
        focus: true
        // The sheet closes itself (its buttons, its Escape) by clearing the flag it was shown for.
        closePolicy: Popup.NoAutoClose
        // A popup told to open before its item is in a window never opens (a sheet asked for while
        // the view is built, before the window takes it): it opens once the window is there.
        visible: host.presenting
        background: null
        onAboutToShow: {
            let focused = host.Window.activeFocusItem
            if (focused !== null && KeyboardArrivals.inPopup(focused) && !host.within(focused, popup.contentItem.parent))
                focused = KeyboardArrivals.lastOutsidePopups(host.Window.window)
            host.focusBefore = host.within(focused, popup.contentItem.parent) ? null : focused
        }
        onClosed: {
            const before = host.focusBefore
            host.focusBefore = null
            // An opener hidden meanwhile takes no key: the next control shown after it has it. A sheet
            // closed by a key hands the keyboard back as Tab does (what gets it is brought into view); one
            // closed by a click gives it as a click does, which scrolls nothing.
            const back = before !== null ? KeyboardArrivals.shownFrom(before) : null
            if (back !== null) back.forceActiveFocus(PointerPresses.keyboardLast ? Qt.TabFocusReason : Qt.OtherFocusReason)
        }
        // The sheet's own controls (its scroll bars) are drawn in the window's appearance too.
        Component.onCompleted: VelmoraTheme.dressInWindowAppearance(popup)
        // What is dimmed takes no drop either.
        T.Overlay.modal: Rectangle {
            color: Qt.rgba(0, 0, 0, 0.5)
            DropRefusal { anchors.fill: parent }
        }

        // A sheet keeps its own size; one taller than the window starts at the window's top and
        // scrolls as a whole.
        contentItem: ScrollsWhole {
            id: scroll
            objectName: host.objectName.length > 0 ? host.objectName + "Scroll" : ""
            // The sheet as assistive technology meets it: a dialog holding the sheet's controls.
            Accessible.role: Accessible.Dialog
            Accessible.name: loader.item !== null && loader.item.title !== undefined ? loader.item.title : ""
            wholeHeight: loader.height
            Loader {
                id: loader
                x: Math.max(0, (scroll.width - width) / 2)
                y: Math.max(0, (scroll.contentHeight - height) / 2)
                active: host.presenting
                sourceComponent: host.sheet
                // The keyboard goes to the sheet, unless the sheet gave it to one of its fields.
                onLoaded: Qt.callLater(() => {
                    if (item !== null && !host.within(popup.contentItem.Window.activeFocusItem, item))
                        item.forceActiveFocus()
                })
            }
        }
    }
}
