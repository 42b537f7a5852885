import QtQuick

// A captured track's level over time: one thin bar per envelope value, growing up and down from
// the middle line.
Row {
    id: sparkline
    // Levels 0 to 1, one per time slice.
    property var envelope: []
    property color color: "white"
    readonly property int slotCount: envelope.length < 2 ? 1 : envelope.length
    readonly property real slotWidth: width / slotCount

    Repeater {
        model: sparkline.slotCount
        delegate: Item {
            required property int index
            objectName: "sparkBar"
            width: sparkline.slotWidth
            height: sparkline.height
            Rectangle {
                anchors.centerIn: parent
                width: Math.max(sparkline.slotWidth - 1, 0.5)
                height: Math.max((index < sparkline.envelope.length ? sparkline.envelope[index] : 0) * sparkline.height, 1)
                radius: 0.5
                color: sparkline.color
                opacity: 0.55
            }
        }
    }
}
