import QtQuick
import QtQuick.Controls.Basic

// Holds a view that must stay whole at any window size: the view is given the whole space, or the
// height it needs when the space is shorter, and then scrolls as a whole by the wheel or its scroll
// bar, shown while there is more to see. The control with the keyboard focus, and a text field's
// caret, are scrolled into view.
Flickable {
    id: scroll
    // The least height that shows all of the view.
    property real wholeHeight: 0
    readonly property bool overflows: contentHeight > height + 0.5
    contentWidth: width
    contentHeight: Math.max(height, wholeHeight)
    boundsBehavior: Flickable.StopAtBounds
    // Pressing and dragging belongs to the controls inside (a text field selects with it); the wheel
    // and the scroll bar scroll.
    interactive: false
    clip: true
    ScrollBar.vertical: ScrollBar {
        objectName: scroll.objectName.length > 0 ? scroll.objectName + "Bar" : ""
        policy: scroll.overflows ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
    }
    WheelHandler {
        acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
        enabled: scroll.overflows
        onWheel: event => {
            const step = event.pixelDelta.y !== 0 ? event.pixelDelta.y : event.angleDelta.y / 120 * 48
            scroll.scrollTo(scroll.contentY - step)
        }
    }
    function scrollTo(y) {
        contentY = Math.max(0, Math.min(contentHeight - height, y))
    }
    // Brings a rectangle of `item` into view, the least move that shows it.
    function reveal(item, rect) {
        if (!overflows || item === null) return
        const top = item.mapToItem(scroll.contentItem, rect.x, rect.y).y
        const bottom = top + rect.height
        // What is taller than the box shows from its top.
        if (top < contentY || bottom - top > height) scrollTo(top - 8)
        else if (bottom > contentY + height) scrollTo(bottom - height + 8)
    }
    function inside(item) {
        for (let at = item; at !== null; at = at.parent)
            if (at === scroll.contentItem) return true
        return false
    }
    readonly property Item focused: Window.activeFocusItem
    onFocusedChanged: if (focused !== null && inside(focused)) reveal(focused, Qt.rect(0, 0, focused.width, focused.height))
    Connections {
        target: scroll.focused !== null && scroll.focused.cursorRectangle !== undefined ? scroll.focused : null
        ignoreUnknownSignals: true
        function onCursorRectangleChanged() {
            if (scroll.inside(scroll.focused)) scroll.reveal(scroll.focused, scroll.focused.cursorRectangle)
        }
    }
}
