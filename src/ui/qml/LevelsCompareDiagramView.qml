import QtQuick
import QtQuick.Layouts

// Titled per-track loudness bars (short-term), coloured by zone and labelled with the value.
// Row maps: "trackName", "fraction" (0 … 1), "zone" ("green"/"yellow"/"red"), "valueText".
Column {
    id: diagram
    property var rows: []
    spacing: 2

    Text {
        textFormat: Text.PlainText
        text: "Levels"
        font.pixelSize: 10
        font.weight: Font.Medium
        color: Qt.rgba(1, 1, 1, 0.5)
    }
    Repeater {
        model: diagram.rows
        delegate: RowLayout {
            id: row
            required property var modelData
            objectName: "levelsRow"
            width: diagram.width
            spacing: 6
            readonly property color zoneColor: modelData.zone === "red" ? VelmoraTheme.systemRed
                                             : modelData.zone === "yellow" ? VelmoraTheme.systemYellow
                                                                           : VelmoraTheme.systemGreen
            Text {
                Layout.preferredWidth: 100
                horizontalAlignment: Text.AlignRight
                elide: Text.ElideRight
                maximumLineCount: 1
                textFormat: Text.PlainText
                text: row.modelData.trackName
                font.pixelSize: 10
                color: Qt.rgba(1, 1, 1, 0.7)
            }
            Item {
                id: bar
                Layout.fillWidth: true
                Layout.preferredHeight: 14
                Rectangle {
                    width: row.modelData.fraction * bar.width
                    height: 14
                    radius: 2
                    color: row.zoneColor
                    opacity: 0.3
                }
                Rectangle {
                    width: row.modelData.fraction * bar.width
                    height: 14
                    radius: 2
                    color: row.zoneColor
                    opacity: 0.6
                }
            }
            Text {
                Layout.preferredWidth: 40
                horizontalAlignment: Text.AlignRight
                textFormat: Text.PlainText
                text: row.modelData.valueText
                font.family: "monospace"
                font.pixelSize: 9
                color: Qt.rgba(1, 1, 1, 0.5)
            }
        }
    }
}
