import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Chat

// Compact card for a tool call: icon, name, argument preview, status. While running it shows a
// progress note with elapsed seconds; when done, clicking expands the summary plus a result
// visual for read tools that have one. Expansion state lives in the transcript model, keyed by
// call ID, not in the card.
Rectangle {
    id: card
    property var info: ({})
    property QtObject calls: null
    property string chatLanguage: "en"

    readonly property string status: info.status !== undefined ? info.status : "running"
    readonly property string summaryText: ToolCallCard.displaySummary(info)
    // Whether `calls` keeps the open/closed record; a host without one shows closed cards.
    readonly property bool hasCalls: calls !== null && typeof calls.isToolCallExpanded === "function"
    readonly property bool canCollapse: hasCalls && ToolCallCard.canCollapse(info)
    readonly property bool expanded: hasCalls && calls.expansionRevision >= 0 && calls.isToolCallExpanded(info.id)
    readonly property string preview: ToolCallCard.argumentPreview(info)
    // Bumped every second while running so that the running line is asked again.
    property int tick: 0
    readonly property string runningText: status === "running" && tick >= 0
        ? ToolCallCard.runningLine(info, hasCalls ? calls.toolCallElapsedSeconds(info.id) : 0, chatLanguage) : ""

    // The summary and the result drawing open and close with the header's click.
    readonly property OpeningAmount opening: OpeningAmount {
        open: card.expanded
        duration: 180
        easingType: Easing.InOutQuad
    }

    implicitHeight: body.implicitHeight
    height: implicitHeight
    color: VelmoraTheme.surface
    radius: 8
    border.width: 1
    border.color: VelmoraTheme.surfaceBorder
    clip: true

    Timer {
        interval: 1000
        repeat: true
        running: card.status === "running"
        onTriggered: card.tick += 1
    }

    Column {
        id: body
        width: parent.width

        HoverButton {
            id: header
            objectName: "toolCallHeader"
            accessibleName: card.info.displayName !== undefined ? card.info.displayName : ""
            width: parent.width
            height: headerRow.implicitHeight + 14
            // Only a card that opens is a control: Tab passes over the others, which look the same.
            enabled: card.canCollapse
            opacity: 1
            // Inside the clipped card the ring keeps to the header's edge and the card's corners.
            focusRadius: card.radius
            focusSpread: 0
            cursorShape: card.canCollapse ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: card.opening.animated(() => card.calls.toggleToolCallExpanded(
                                                 card.info.id, card.calls.isToolCallExpanded(card.info.id)))
            RowLayout {
                id: headerRow
                x: 10
                y: 7
                width: parent.width - 20
                spacing: 8
                SymbolIcon {
                    Layout.preferredWidth: 16
                    symbol: ToolCallCard.icon(card.info.toolName !== undefined ? card.info.toolName : "")
                    size: 12
                    color: card.status === "completed" ? Qt.rgba(VelmoraTheme.systemGreen.r, VelmoraTheme.systemGreen.g, VelmoraTheme.systemGreen.b, 0.6)
                         : card.status === "failed" ? Qt.rgba(1, 1, 1, 0.3) : VelmoraTheme.textSecondary
                }
                Text {
                    textFormat: Text.PlainText
                    text: card.info.displayName !== undefined ? card.info.displayName : ""
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: VelmoraTheme.textPrimary
                }
                Text {
                    objectName: "argumentPreview"
                    horizontalAlignment: Text.AlignLeft
                    visible: card.preview.length > 0
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    textFormat: Text.PlainText
                    text: card.preview
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 11
                    color: VelmoraTheme.textSecondary
                }
                Item { Layout.fillWidth: true; visible: card.preview.length === 0 }
                SymbolIcon {
                    objectName: "chevron"
                    visible: card.canCollapse
                    symbol: "chevron.down"
                    size: 9
                    font.weight: Font.DemiBold
                    color: Qt.rgba(1, 1, 1, 0.35)
                    // Turns with the opening, so it moves only when the details do.
                    rotation: -90 * (1 - card.opening.amount)
                }
                Item {
                    objectName: "statusMark"
                    Layout.preferredWidth: 14
                    Layout.preferredHeight: 14
                    BusySpinner {
                        objectName: "runningSpinner"
                        anchors.centerIn: parent
                        visible: card.status === "running"
                        controlSize: "mini"
                        color: Qt.rgba(1, 1, 1, 0.7)
                        scale: 0.7
                    }
                    SymbolIcon {
                        anchors.centerIn: parent
                        visible: card.status !== "running"
                        symbol: card.status === "completed" ? "checkmark" : "arrow.triangle.2.circlepath"
                        size: 10
                        font.weight: card.status === "completed" ? Font.Bold : Font.DemiBold
                        color: card.status === "completed" ? Qt.rgba(VelmoraTheme.systemGreen.r, VelmoraTheme.systemGreen.g,
                                                                     VelmoraTheme.systemGreen.b, 0.8)
                                                           : Qt.rgba(1, 1, 1, 0.35)
                    }
                }
            }
        }

        Text {
            objectName: "runningLine"
            horizontalAlignment: Text.AlignLeft
            visible: card.runningText.length > 0
            x: 34
            width: parent.width - 68
            bottomPadding: 7
            textFormat: Text.PlainText
            text: card.runningText
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: VelmoraTheme.textSecondary
        }

        Item {
            objectName: "toolCallDetails"
            visible: card.opening.shown
            width: parent.width
            height: details.implicitHeight * card.opening.amount
            opacity: card.opening.amount
            clip: true
            Column {
                id: details
                width: parent.width
                Text {
                    objectName: "toolSummary"
                    horizontalAlignment: Text.AlignLeft
                    visible: card.summaryText.length > 0
                    x: 34
                    width: parent.width - 68
                    bottomPadding: 7
                    textFormat: Text.PlainText
                    text: card.summaryText
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    color: card.status === "failed" ? Qt.rgba(1, 1, 1, 0.35) : VelmoraTheme.textSecondary
                }
                Loader {
                    objectName: "resultVisual"
                    active: card.opening.shown && ToolCallCard.showsResultVisual(card.info)
                    x: 10
                    width: parent.width - 20
                    height: item ? item.implicitHeight + 8 : 0
                    sourceComponent: ToolResultVisualView {
                        toolName: card.info.toolName
                        resultJSON: card.info.resultJSON
                    }
                }
            }
        }
    }
}
