import QtQuick
import Velmora.Chat

// One track's band energies as five small bars (sub to air) with its spectral tilt beside them.
Row {
    id: row
    // A map of "trackName", "bands" (five ratios) and, with a tilt, "tiltText" and "tiltColor".
    property var rowData: ({})
    property real rowHeight: 22
    property real barAreaHeight: 18
    property real barSpacing: 2
    property real barWidth: 5

    height: rowHeight
    spacing: 10

    Text {
        anchors.verticalCenter: parent.verticalCenter
        width: 110
        horizontalAlignment: Text.AlignRight
        elide: Text.ElideRight
        textFormat: Text.PlainText
        text: row.rowData.trackName !== undefined ? row.rowData.trackName : ""
        font.pointSize: VelmoraTheme.fontPoints(10.5)
        color: Qt.rgba(1, 1, 1, 0.6)
    }
    Item {
        anchors.verticalCenter: parent.verticalCenter
        width: (row.barSpacing + row.barWidth) * bars.count
        height: row.barAreaHeight
        Row {
            anchors.bottom: parent.bottom
            spacing: row.barSpacing
            Repeater {
                id: bars
                model: row.rowData.bands !== undefined ? row.rowData.bands : []
                delegate: Rectangle {
                    required property real modelData
                    required property int index
                    objectName: "bandBar"
                    anchors.bottom: parent.bottom
                    width: row.barWidth
                    height: Math.max(row.barAreaHeight * modelData, 2)
                    radius: 1
                    color: ToolResultVisuals.bandColor(index)
                }
            }
        }
    }
    Text {
        objectName: "tiltText"
        horizontalAlignment: Text.AlignLeft
        visible: row.rowData.tiltText !== undefined
        anchors.verticalCenter: parent.verticalCenter
        width: 70
        textFormat: Text.PlainText
        text: row.rowData.tiltText !== undefined ? row.rowData.tiltText : ""
        font.family: "monospace"
        font.pixelSize: 9
        color: row.rowData.tiltColor !== undefined ? row.rowData.tiltColor : "transparent"
    }
}
