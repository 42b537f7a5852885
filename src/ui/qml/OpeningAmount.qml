import QtQuick

// How far a part that opens and closes is open, from 0 (closed) to 1 (open). It follows `open` at
// once, except for a change made inside `animated()`, which it follows along its own curve: the
// part's height and opacity then move with the change.
QtObject {
    id: opening
    property bool open: false
    property int duration: 180
    property int easingType: Easing.InOutQuad
    property real amount: open ? 1 : 0
    // Whether the part is drawn at all: open, or still closing.
    readonly property bool shown: open || amount > 0
    property bool animates: false

    function animated(change) {
        animates = true
        try {
            change()
        } finally {
            animates = false
        }
    }

    Behavior on amount {
        enabled: opening.animates
        NumberAnimation {
            objectName: "openingAnimation"
            duration: opening.duration
            easing.type: opening.easingType
        }
    }
}
