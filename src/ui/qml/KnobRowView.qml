import QtQuick
import QtQuick.Layouts

// Row of equal-width parameter tiles: value on top, name underneath. Text only, no knob graphic.
RowLayout {
    id: row
    // Maps of "name", "value" and "unit" (empty for none), drawn in order.
    property var params: []
    spacing: 6

    Repeater {
        model: row.params
        delegate: Rectangle {
            required property var modelData
            objectName: "knobTile"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.alignment: Qt.AlignVCenter
            implicitHeight: tile.implicitHeight + 12
            radius: 6
            color: Qt.rgba(1, 1, 1, 0.04)
            Column {
                id: tile
                y: 6
                width: parent.width
                spacing: 2
                Text {
                    objectName: "knobValue"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    text: modelData.unit && modelData.unit.length > 0 ? modelData.value + " " + modelData.unit
                                                                     : modelData.value
                    font.family: "monospace"
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: Qt.rgba(1, 1, 1, 0.85)
                }
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    text: modelData.name
                    font.pointSize: VelmoraTheme.fontPoints(8.5)
                    color: Qt.rgba(1, 1, 1, 0.35)
                }
            }
        }
    }
}
