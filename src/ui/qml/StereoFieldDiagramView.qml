import QtQuick
import QtQuick.Layouts

// One row per track showing how wide it sits in the stereo field (a band around the centre line)
// and how well its two channels agree. Rows come from the tool result's description: maps of
// "trackName", "hasReading", "clampedWidth", "percentText", "widthWord", "color" and, with a
// correlation, "correlationText".
Column {
    id: diagram
    property var rows: []
    spacing: 8
    topPadding: 4
    bottomPadding: 4

    Repeater {
        model: diagram.rows
        delegate: RowLayout {
            id: row
            required property var modelData
            objectName: "stereoRow"
            width: diagram.width
            spacing: 12
            Text {
                objectName: "stereoTrackName"
                horizontalAlignment: Text.AlignLeft
                Layout.preferredWidth: 90
                elide: Text.ElideRight
                maximumLineCount: 1
                textFormat: Text.PlainText
                text: row.modelData.trackName
                font.pixelSize: 11
                font.weight: Font.DemiBold
                color: Qt.rgba(1, 1, 1, 0.85)
            }
            Item {
                id: bar
                Layout.fillWidth: true
                Layout.preferredHeight: 18
                readonly property real half: row.modelData.clampedWidth * width / 2
                Rectangle {
                    objectName: "widthTrack"
                    width: parent.width
                    height: 18
                    radius: 3
                    color: Qt.rgba(1, 1, 1, 0.06)
                }
                Rectangle {
                    objectName: "widthCentre"
                    visible: row.modelData.hasReading
                    x: bar.width / 2 - 0.5
                    width: 1
                    height: 18
                    color: Qt.rgba(1, 1, 1, 0.18)
                }
                Rectangle {
                    objectName: "widthBand"
                    visible: row.modelData.hasReading
                    x: bar.width / 2 - bar.half
                    width: 2 * bar.half
                    height: 18
                    radius: 3
                    color: row.modelData.color
                    opacity: 0.35
                }
                Rectangle {
                    objectName: "widthEdge"
                    visible: row.modelData.hasReading
                    x: bar.width / 2 - bar.half
                    width: 1.5
                    height: 18
                    color: row.modelData.color
                    opacity: 0.7
                }
                Rectangle {
                    objectName: "widthEdgeRight"
                    visible: row.modelData.hasReading
                    x: bar.width / 2 + bar.half - 1.5
                    width: 1.5
                    height: 18
                    color: row.modelData.color
                    opacity: 0.7
                }
            }
            Column {
                Layout.preferredWidth: 170
                spacing: 1
                Text {
                    visible: !row.modelData.hasReading
                    width: parent.width
                    horizontalAlignment: Text.AlignRight
                    textFormat: Text.PlainText
                    text: "no stereo reading"
                    font.pixelSize: 9
                    font.weight: Font.Medium
                    color: Qt.rgba(1, 1, 1, 0.4)
                }
                Row {
                    visible: row.modelData.hasReading
                    anchors.right: parent.right
                    spacing: 4
                    Text {
                        objectName: "widthPercent"
                        anchors.verticalCenter: parent.verticalCenter
                        textFormat: Text.PlainText
                        text: row.modelData.percentText
                        font.family: VelmoraTheme.fontRoundedFamily
                        font.pixelSize: 13
                        font.bold: true
                        color: Qt.rgba(1, 1, 1, 0.95)
                    }
                    Text {
                        objectName: "widthWord"
                        anchors.verticalCenter: parent.verticalCenter
                        textFormat: Text.PlainText
                        text: row.modelData.widthWord
                        font.pixelSize: 9
                        font.weight: Font.Medium
                        color: Qt.rgba(1, 1, 1, 0.55)
                    }
                }
                Row {
                    visible: row.modelData.hasReading && row.modelData.correlationText !== undefined
                    anchors.right: parent.right
                    spacing: 4
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 5
                        height: 5
                        radius: 2.5
                        color: row.modelData.color
                    }
                    Text {
                        textFormat: Text.PlainText
                        text: row.modelData.correlationText !== undefined ? row.modelData.correlationText : ""
                        font.family: "monospace"
                        font.pixelSize: 9
                        color: row.modelData.color
                        opacity: 0.85
                    }
                }
            }
        }
    }
}
