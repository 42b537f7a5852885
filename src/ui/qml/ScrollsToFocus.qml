import QtQuick
import Velmora.Chat

// Brings the control that takes the keyboard inside `flickable` into its view, scrolling no further
// than it takes (a few points more, so that its focus ring shows too), when the keyboard moved to it
// inside the window (Tab, Shift+Tab, the window handing it on); a click, or the window getting the
// keyboard back from another window, moves nothing. A control inside a scrolling
// box of its own counts as far as that box's edge, which that box then scrolls it to. A control taller
// than the view shows from its top.
Item {
    id: follower
    property Flickable flickable: null
    property real margin: 4
    Connections {
        target: follower.Window.window
        function onActiveFocusItemChanged() { Qt.callLater(follower.settle) }
    }
    // Looked at after what else the focus change set off (a region that keeps the keyboard may send
    // it elsewhere at once), so that only where it stays is brought into view.
    function settle() { Qt.callLater(follower.reveal) }

    function scrollsItself(item) {
        return item.contentY !== undefined && item.contentItem !== undefined && item.flicking !== undefined
    }
    function reveal() {
        const item = follower.Window.window !== null ? follower.Window.window.activeFocusItem : null
        if (item === null || flickable === null || !item.activeFocus || !item.visible) return
        if (!KeyboardArrivals.arrivedByKeyboard(item)) return
        const content = flickable.contentItem
        let inside = false
        for (let at = item.parent; at !== null; at = at.parent)
            if (at === content) { inside = true; break }
        if (!inside) return
        const placed = item.mapToItem(content, 0, 0, item.width, item.height)
        let top = placed.y
        let bottom = placed.y + placed.height
        for (let at = item.parent; at !== content; at = at.parent) {
            if (!scrollsItself(at)) continue
            const box = at.mapToItem(content, 0, 0, at.width, at.height)
            if (bottom - top >= box.height) { top = box.y; bottom = box.y + box.height }
            else if (bottom > box.y + box.height) { top -= bottom - (box.y + box.height); bottom = box.y + box.height }
            else if (top < box.y) { bottom += box.y - top; top = box.y }
        }
        top -= margin
        bottom += margin
        const view = flickable.mapToItem(content, 0, 0, flickable.width, flickable.height)
        let by = 0
        if (top < view.y || bottom - top > view.height) by = top - view.y
        else if (bottom > view.y + view.height) by = bottom - (view.y + view.height)
        if (by === 0) return
        const least = flickable.originY
        const most = Math.max(least, flickable.originY + flickable.contentHeight - flickable.height)
        flickable.contentY = Math.max(least, Math.min(most, flickable.contentY + by))
    }
}
