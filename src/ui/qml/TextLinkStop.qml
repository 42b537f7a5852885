import QtQuick
import Velmora.Chat

// A Tab stop on one link of a text (a sentence with links in it): it lies over where the text draws
// the link, shows the focus ring there while it has the keyboard, and Space or Return opens the link
// as a click on it does. Placed inside the text it serves.
Item {
    id: stop
    // The link's target as the text names it (`href`).
    property string link
    // The link's words as the text draws them: what a screen reader reads for it.
    property string label
    // Tells the window's accessibility this item is a control from its making on.
    readonly property bool accessibleControl: true
    readonly property Item text: parent
    signal activated()

    // Where the text draws the link (its first line when it wraps): found by asking the text which
    // link lies under each point along each of its lines.
    readonly property rect span: {
        if (text === null) return Qt.rect(0, 0, 0, 0)
        const lines = Math.max(1, text.lineCount)
        const lineHeight = text.contentHeight / lines
        for (let line = 0; line < lines; ++line) {
            const y = line * lineHeight + lineHeight / 2
            let from = -1
            let to = -1
            for (let x = 0; x <= text.width; ++x) {
                if (text.linkAt(x, y) === link) {
                    if (from < 0) from = x
                    to = x
                } else if (from >= 0) {
                    break
                }
            }
            if (from >= 0) return Qt.rect(from, line * lineHeight, to - from + 1, lineHeight)
        }
        return Qt.rect(0, 0, 0, 0)
    }
    x: span.x
    y: span.y
    width: span.width
    height: span.height
    activeFocusOnTab: true
    Accessible.role: Accessible.Link
    Accessible.name: label
    Accessible.focusable: true
    Accessible.onPressAction: {
        if (stop.visible) stop.activated()
    }
    Keys.onPressed: (event) => {
        if (!stop.visible) return
        if (event.modifiers & (Qt.ShiftModifier | Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier)) return
        if (event.key !== Qt.Key_Space && event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter) return
        event.accepted = true
        if (!event.isAutoRepeat) stop.activated()
    }
    KeyboardLeavesHidden { control: stop }
    FocusRing {
        control: stop
        cornerRadius: 3
        spread: 2
    }
}
