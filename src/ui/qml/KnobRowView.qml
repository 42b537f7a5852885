import QtQuick

// Row of equal-width parameter tiles: value on top, name underneath. Text only, no knob graphic.
// Each tile takes an equal share of the width, 6 between tiles, and stands centred on the tallest. The
// shares are rounded so that every tile's edges fall on whole pixels (sharp edges and text), the row
// still ending at the width.
// A row, not a layout: new parameters delete the tiles, and a layout would still place them if the
// window were resized before the next frame.
Item {
    id: row
    // Maps of "name", "value" and "unit" (empty for none), drawn in order.
    property var params: []
    implicitHeight: tileRow.height

    Row {
        id: tileRow
        width: row.width
        spacing: 6
        readonly property real tileWidth: tiles.count > 0 ? (width - spacing * (tiles.count - 1)) / tiles.count : 0
        // Where the tile of that index would start unrounded, rounded to a whole pixel.
        function tileStart(index) { return Math.round(index * (tileWidth + spacing)) }

        Repeater {
            id: tiles
            model: row.params
            delegate: Rectangle {
                required property var modelData
                required property int index
                objectName: "knobTile"
                width: tileRow.tileStart(index + 1) - tileRow.tileStart(index) - tileRow.spacing
                height: tile.implicitHeight + 12
                anchors.verticalCenter: parent ? parent.verticalCenter : undefined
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
                        objectName: "knobName"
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
}
