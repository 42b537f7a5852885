import QtQuick
import Velmora.Chat

// Keeps the keyboard inside `region` while `active` and shown (a panel laid over a screen, a question over a
// sheet): the controls of `covered` that the region hides take no keyboard, Tab after the region's
// last control comes round to its first and Shift+Tab before its first to its last. When the region
// comes up while the keyboard is on what it covers, the keyboard goes to the region's first control;
// when it goes, the keyboard goes back to where it was before (or to `returnTo`).
Item {
    id: fence
    property Item region: null
    property Item covered: null
    property bool active: false
    property Item returnTo: null

    // Holding while asked to and while the region is on screen.
    readonly property bool holds: active && region !== null && region.visible
    property Item previous: null
    property Item focusBefore: null

    function within(item, container) {
        for (let at = item; at !== null && at !== undefined; at = at.parent)
            if (at === container) return true
        return false
    }
    function isCovered(item) {
        return item !== null && covered !== null && within(item, covered) && !within(item, region)
    }
    // The region's first and last controls in the window's Tab order; null when it has none.
    function firstControl() {
        const next = region.nextItemInFocusChain(true)
        return next !== null && within(next, region) ? next : null
    }
    function lastControl() {
        const first = firstControl()
        let at = first
        for (let step = 0; at !== null && step < 1000; ++step) {
            const next = at.nextItemInFocusChain(true)
            if (next === null || next === first || !within(next, region)) break
            at = next
        }
        return at
    }
    function enter(backward) {
        const target = backward ? lastControl() : firstControl()
        if (target !== null) target.forceActiveFocus(backward ? Qt.BacktabFocusReason : Qt.TabFocusReason)
    }

    function focusedItem() { return fence.Window.window !== null ? fence.Window.window.activeFocusItem : null }

    Connections {
        target: fence.Window.window
        function onActiveFocusItemChanged() {
            const focused = fence.focusedItem()
            const from = fence.previous
            fence.previous = focused
            if (!fence.holds || !fence.isCovered(focused)) return
            // A step back from where the keyboard was comes round to the region's last control; any
            // other arrival on what the region covers goes to its first. (Once the focus change is
            // through: a control given the focus takes it with its focus scopes after this is told.)
            const backward = from !== null && from.nextItemInFocusChain(false) === focused
                             && from.nextItemInFocusChain(true) !== focused
            Qt.callLater(fence.bringBack, backward)
        }
    }
    function bringBack(backward) {
        if (holds && isCovered(focusedItem())) enter(backward)
    }
    // Set from the region's coming up with the keyboard on what it covers until its first frame is
    // laid out: the keyboard waits on the region itself, then goes to its first control (a list in
    // it makes its rows only then).
    property bool entering: false
    Connections {
        target: fence.entering ? fence.Window.window : null
        function onAfterAnimating() {
            fence.entering = false
            if (fence.holds && fence.focusedItem() === fence.region) fence.enter(false)
        }
    }
    onHoldsChanged: {
        const focused = focusedItem()
        if (holds) {
            focusBefore = isCovered(focused) ? focused : null
            if (focusBefore === null) return
            region.forceActiveFocus()
            entering = true
            if (Window.window !== null) Window.window.update()
            return
        }
        entering = false
        const before = focusBefore
        focusBefore = null
        if (focused !== null && !within(focused, region)) return
        const back = before !== null && before.visible ? before : returnTo
        // As Tab does after a key closed the region, as a click does after a click.
        if (back !== null) back.forceActiveFocus(PointerPresses.keyboardLast ? Qt.TabFocusReason : Qt.OtherFocusReason)
    }
}
