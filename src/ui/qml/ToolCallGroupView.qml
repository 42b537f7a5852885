import QtQuick

// The tool calls of one model round in the transcript, one line each: a running dot or a status
// mark, the tool's display name and its one-line summary.
Column {
    id: group
    // Each call a map: "displayName", "status" ("running", "completed", "failed"), "summary".
    property var toolCalls: []
    spacing: 4

    Repeater {
        model: group.toolCalls
        delegate: Rectangle {
            id: call
            required property var modelData
            width: Math.min(group.width, 560)
            height: line.implicitHeight + 14
            radius: 10
            color: VelmoraTheme.surface
            border.width: 1
            border.color: VelmoraTheme.surfaceBorder
            Row {
                id: line
                x: 10
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 20
                spacing: 8
                SymbolIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: call.modelData.status === "completed" ? "checkmark"
                          : call.modelData.status === "failed" ? "xmark" : "gearshape"
                    size: 10
                    color: call.modelData.status === "completed" ? VelmoraTheme.liveAnalysisText
                         : call.modelData.status === "failed" ? Qt.rgba(1, 0.45, 0.4, 1) : VelmoraTheme.textSecondary
                    RotationAnimation on rotation {
                        running: call.modelData.status === "running"
                        loops: Animation.Infinite
                        from: 0
                        to: 360
                        duration: 1600
                    }
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    text: call.modelData.displayName
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: Qt.rgba(1, 1, 1, 0.85)
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.max(0, line.width - x)
                    textFormat: Text.PlainText
                    text: call.modelData.summary !== undefined ? call.modelData.summary : ""
                    elide: Text.ElideRight
                    font.pixelSize: 12
                    color: VelmoraTheme.textSecondary
                }
            }
        }
    }
}
