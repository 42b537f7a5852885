import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Velmora.Chat

// Presents one sheet over the window, modal to the pointer and to the keyboard: what is behind it is
// dimmed and takes no click, wheel or key, the window's shortcuts wait until it closes, and Tab moves
// among the sheet's own controls only. The sheet is built afresh at every presentation so its own
// state starts anew; a sheet taller than the window scrolls as a whole.
Item {
    id: host
    property bool shown: false
    property Component sheet
    anchors.fill: parent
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
        visible: host.shown && host.Window.window !== null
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
            wholeHeight: loader.height
            Loader {
                id: loader
                x: Math.max(0, (scroll.width - width) / 2)
                y: Math.max(0, (scroll.contentHeight - height) / 2)
                active: host.shown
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
