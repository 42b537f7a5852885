import QtQuick
import QtQuick.Layouts
import QtQuick.Controls
import Velmora.Chat

// Bar above the composer for background playback capture: a live indicator while recording, then a
// summary chip that expands to per-track rows with level sparklines and offers to drop the capture
// from the agent's context. Collapses to zero height when idle.
//
// `viewModel` provides passiveCaptureLive (null, or a map of "startBar" and "currentBar", absent
// bars left out), passiveCapture (null, or a map of "tracks" (maps of "instanceID", "name",
// "envelope"), "durationSeconds" and "barRangeLabel"), passiveCaptureExpanded (read and written),
// passiveCaptureRows (maps of "track" and "indent"), chatLanguage and dismissPassiveCapture().
Item {
    id: chip
    required property QtObject viewModel
    readonly property color captureAccent: Qt.rgba(0.45, 0.85, 0.6, 1)
    readonly property var live: viewModel.passiveCaptureLive
    readonly property var segment: viewModel.passiveCapture
    readonly property bool showsLive: live !== null && live !== undefined
    readonly property bool showsFinished: !showsLive && segment !== null && segment !== undefined
    readonly property bool expanded: showsFinished && viewModel.passiveCaptureExpanded
    readonly property var rows: {
        if (!showsFinished) return []
        const given = viewModel.passiveCaptureRows
        if (given && given.length > 0) return given
        return segment.tracks.map(t => ({ "track": t, "indent": 0 }))
    }

    visible: showsLive || showsFinished
    implicitHeight: visible ? frame.height : 0
    height: implicitHeight

    Rectangle {
        id: frame
        width: chip.width
        height: chip.showsLive ? liveRow.implicitHeight + 12 : finished.implicitHeight
        radius: 8
        color: Qt.rgba(chip.captureAccent.r, chip.captureAccent.g, chip.captureAccent.b, 0.07)
        border.width: 1
        border.color: Qt.rgba(chip.captureAccent.r, chip.captureAccent.g, chip.captureAccent.b, 0.18)

        RowLayout {
            id: liveRow
            visible: chip.showsLive
            x: 10
            y: 6
            width: parent.width - 20
            spacing: 7
            Rectangle {
                width: 6
                height: 6
                radius: 3
                color: chip.captureAccent
            }
            Text {
                objectName: "liveText"
                horizontalAlignment: Text.AlignLeft
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: chip.showsLive ? PassiveCaptureText.live(chip.viewModel.chatLanguage, chip.live.startBar,
                                                               chip.live.currentBar)
                                     : ""
                elide: Text.ElideRight
                font.pixelSize: 11
                font.weight: Font.Medium
                color: Qt.rgba(1, 1, 1, 0.75)
            }
        }

        Column {
            id: finished
            objectName: "finishedChip"
            visible: chip.showsFinished
            width: parent.width
            // The help belongs to the whole chip; the remove button has its own.
            HoverHandler {
                id: finishedHover
            }
            PointHandler {
                id: finishedPress
            }
            HelpTip {
                id: finishedHelp
                text: ChatText.string(chip.viewModel.chatLanguage, "fromLastPlaybackHelp")
                hovered: finishedHover.hovered && !remove.isHovered
                pressed: finishedPress.active
            }
            ToolTip.visible: finishedHelp.shows
            ToolTip.text: finishedHelp.text
            ToolTip.delay: finishedHelp.delay

            Item {
                id: headerBox
                // The taller of the header's row and the remove button at its end, padded 6 above
                // and below.
                readonly property real lineHeight: Math.max(headerRow.implicitHeight, remove.height)
                width: parent.width
                height: lineHeight + 12
                // The header opens and closes the rows over its whole padded rectangle; the remove
                // button lies on top of it at its trailing end and takes its own clicks, and the
                // pointer on it is still over the header.
                HoverButton {
                    id: header
                    objectName: "captureHeader"
                    accessibleName: capturedTitle.text
                    readonly property bool pointerInside: isHovered || remove.isHovered
                    anchors.fill: parent
                    onClicked: chip.viewModel.passiveCaptureExpanded = !chip.viewModel.passiveCaptureExpanded
                    RowLayout {
                        id: headerRow
                        x: 10
                        y: 6 + (headerBox.lineHeight - implicitHeight) / 2
                        width: header.width - 20 - remove.width - spacing
                        spacing: 7
                        SymbolIcon {
                            symbol: "waveform.badge.magnifyingglass"
                            size: 11
                            color: chip.captureAccent
                        }
                        Text {
                            id: capturedTitle
                            objectName: "capturedTitle"
                            horizontalAlignment: Text.AlignLeft
                            Layout.maximumWidth: headerRow.width - 40
                            textFormat: Text.PlainText
                            text: chip.showsFinished
                                  ? PassiveCaptureText.title(chip.viewModel.chatLanguage, chip.segment.tracks.length,
                                                             chip.segment.barRangeLabel !== undefined ? chip.segment.barRangeLabel : "",
                                                             chip.segment.durationSeconds)
                                  : ""
                            elide: Text.ElideRight
                            font.pixelSize: 11
                            font.weight: Font.Medium
                            color: Qt.rgba(1, 1, 1, header.pointerInside ? 0.9 : 0.75)
                        }
                        SymbolIcon {
                            symbol: "chevron.down"
                            size: 8
                            font.weight: Font.DemiBold
                            color: Qt.rgba(1, 1, 1, 0.35)
                            rotation: chip.expanded ? 180 : 0
                        }
                        Item { Layout.fillWidth: true; Layout.minimumWidth: 4 }
                    }
                }
                HoverButton {
                    id: remove
                    objectName: "removeCapture"
                    anchors.right: parent.right
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    width: 18
                    height: 18
                    focusRadius: 9
                    helpText: ChatText.string(chip.viewModel.chatLanguage, "removeCaptureHelp")
                    onClicked: chip.viewModel.dismissPassiveCapture()
                    Rectangle {
                        width: 18
                        height: 18
                        radius: 9
                        color: remove.isHovered ? Qt.rgba(1, 1, 1, 0.12) : "transparent"
                        SymbolIcon {
                            anchors.centerIn: parent
                            symbol: "xmark"
                            size: 9
                            font.weight: Font.DemiBold
                            color: Qt.rgba(1, 1, 1, remove.isHovered ? 0.9 : 0.4)
                        }
                    }
                }
            }

            Column {
                objectName: "captureRows"
                visible: chip.expanded
                x: 10
                width: parent.width - 20
                topPadding: 2
                bottomPadding: 8
                spacing: 3
                Repeater {
                    model: chip.expanded ? chip.rows : []
                    delegate: RowLayout {
                        id: captureRow
                        required property var modelData
                        objectName: "captureRow"
                        width: parent.width
                        spacing: 8
                        Item {
                            Layout.preferredWidth: 130
                            Layout.preferredHeight: nameRow.implicitHeight
                            clip: true
                            Row {
                                id: nameRow
                                x: 12 * captureRow.modelData.indent
                                width: 130 - x
                                spacing: 3
                                SymbolIcon {
                                    visible: captureRow.modelData.indent >= 1
                                    anchors.verticalCenter: parent.verticalCenter
                                    symbol: "arrow.turn.down.right"
                                    size: 7
                                    color: Qt.rgba(1, 1, 1, 0.3)
                                }
                                Text {
                                    objectName: "captureName"
                                    horizontalAlignment: Text.AlignLeft
                                    width: nameRow.width - (captureRow.modelData.indent >= 1 ? 12 : 0)
                                    textFormat: Text.PlainText
                                    text: captureRow.modelData.track.name
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    font.pixelSize: 10
                                    color: Qt.rgba(1, 1, 1, captureRow.modelData.indent >= 1 ? 0.5 : 0.6)
                                }
                            }
                        }
                        SparklineView {
                            Layout.fillWidth: true
                            Layout.preferredHeight: 14
                            envelope: captureRow.modelData.track.envelope
                            color: chip.captureAccent
                        }
                    }
                }
            }
        }
    }
}
