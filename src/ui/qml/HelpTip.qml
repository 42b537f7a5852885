import QtQuick
import Velmora.Chat

// When a control's help text shows: while the pointer rests on the control, enabled or not. A press
// puts the help away until the pointer has left the control (what the press opens covers it), on a
// disabled control too: it takes no press itself, so the window's presses are heard, and one made
// while the pointer rests on the control is a press on it. Every help text of the window waits the
// same `delay` before it shows.
QtObject {
    id: tip
    property string text
    property bool hovered: false
    property bool pressed: false
    readonly property int delay: 600
    property bool putAway: false
    onPressedChanged: if (pressed) putAway = true
    onHoveredChanged: if (!hovered) putAway = false
    readonly property bool shows: text.length > 0 && hovered && !putAway
    property Connections windowPresses: Connections {
        target: PointerPresses
        function onPressed() { if (tip.hovered) tip.putAway = true }
    }
}
