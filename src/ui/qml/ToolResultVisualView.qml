import QtQuick
import QtQuick.Controls
import Velmora.Chat

// Renders the result visual inside an expanded tool card (meters/bands, a "show_visual" diagram,
// plug-in chain, parameter tiles or track list). C++ (ToolResultVisuals.describe) decides the
// content; undecodable or failed results render nothing.
Item {
    id: visual
    property string toolName
    property string resultJSON
    readonly property var description: ToolResultVisuals.describe(toolName, resultJSON)
    readonly property string kind: description.kind !== undefined ? description.kind : ""

    implicitHeight: body.item ? body.item.implicitHeight : 0
    implicitWidth: 320

    Loader {
        id: body
        width: visual.width
        sourceComponent: visual.kind === "audioAnalysis" ? audioAnalysis
                       : visual.kind === "stereoField" ? stereoField
                       : visual.kind === "spectrumCurve" ? spectrumCurve
                       : visual.kind === "overlapCurve" ? overlapCurve
                       : visual.kind === "levelsCompare" ? levelsCompare
                       : visual.kind === "pluginChain" ? pluginChain
                       : visual.kind === "parameters" ? parameters
                       : visual.kind === "trackList" ? trackList : null
    }

    Component {
        id: audioAnalysis
        Flickable {
            objectName: "audioAnalysisBody"
            implicitHeight: Math.min(420, column.implicitHeight)
            contentHeight: column.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: OverflowScrollBar {}
            Column {
                id: column
                width: parent.width
                leftPadding: 12
                rightPadding: 12
                topPadding: 8
                bottomPadding: 8
                spacing: 10
                LevelsMeterItem {
                    objectName: "levelsMeter"
                    width: column.width - 24
                    height: implicitHeight
                    tracks: visual.description.meterTracks
                    targetDb: -14
                }
                Column {
                    objectName: "frequencyBalance"
                    visible: visual.description.spectrumRows.length > 0
                    spacing: 3
                    Text {
                        bottomPadding: 2
                        textFormat: Text.PlainText
                        text: "Frequency balance"
                        font.capitalization: Font.AllUppercase
                        font.pixelSize: 9
                        font.weight: Font.Medium
                        color: Qt.rgba(1, 1, 1, 0.35)
                    }
                    Repeater {
                        model: visual.description.spectrumRows
                        delegate: CompactSpectrumRow {
                            required property var modelData
                            rowData: modelData
                        }
                    }
                }
            }
        }
    }

    Component {
        id: stereoField
        Item {
            implicitHeight: visual.description.height
            StereoFieldDiagramView {
                objectName: "stereoField"
                width: parent.width
                anchors.verticalCenter: parent.verticalCenter
                rows: visual.description.rows
            }
        }
    }

    Component {
        id: spectrumCurve
        SpectrumCurveItem {
            objectName: "spectrumCurve"
            implicitHeight: visual.description.height
            trackName: visual.description.trackName
            bands: visual.description.bands
        }
    }

    Component {
        id: overlapCurve
        OverlapCurveItem {
            objectName: "overlapCurve"
            implicitHeight: visual.description.height
            tracks: visual.description.tracks
        }
    }

    Component {
        id: levelsCompare
        Item {
            implicitHeight: visual.description.height
            LevelsCompareDiagramView {
                objectName: "levelsCompare"
                width: parent.width
                anchors.verticalCenter: parent.verticalCenter
                rows: visual.description.rows
            }
        }
    }

    Component {
        id: pluginChain
        Rectangle {
            objectName: "pluginChain"
            implicitHeight: chain.implicitHeight + 20
            radius: 8
            color: Qt.rgba(1, 1, 1, 0.03)
            Column {
                id: chain
                x: 10
                y: 10
                width: parent.width - 20
                spacing: 4
                Text {
                    textFormat: Text.PlainText
                    text: visual.description.trackName
                    font.pixelSize: 10
                    font.weight: Font.Medium
                    color: Qt.rgba(1, 1, 1, 0.4)
                }
                Flickable {
                    width: parent.width
                    height: slots.implicitHeight
                    contentWidth: slots.implicitWidth
                    flickableDirection: Flickable.HorizontalFlick
                    boundsBehavior: Flickable.StopAtBounds
                    clip: true
                    Row {
                        id: slots
                        spacing: 4
                        Repeater {
                            model: visual.description.slots
                            delegate: Row {
                                required property var modelData
                                spacing: 4
                                Rectangle {
                                    objectName: "pluginSlot"
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: slotName.implicitWidth + 16
                                    height: slotName.implicitHeight + 8
                                    radius: 6
                                    color: Qt.rgba(1, 1, 1, 0.06)
                                    Text {
                                        id: slotName
                                        anchors.centerIn: parent
                                        textFormat: Text.PlainText
                                        text: modelData.name
                                        font.pointSize: VelmoraTheme.fontPoints(10.5)
                                        font.weight: Font.Medium
                                        font.strikeout: modelData.isBypassed
                                        color: modelData.isBypassed ? Qt.rgba(1, 1, 1, 0.35) : Qt.rgba(1, 1, 1, 0.8)
                                    }
                                }
                                SymbolIcon {
                                    visible: modelData.showChevron
                                    anchors.verticalCenter: parent.verticalCenter
                                    symbol: "chevron.right"
                                    size: 7
                                    color: Qt.rgba(1, 1, 1, 0.2)
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    Component {
        id: parameters
        Rectangle {
            objectName: "parameterTiles"
            implicitHeight: tiles.implicitHeight + 20
            radius: 8
            color: Qt.rgba(1, 1, 1, 0.03)
            Column {
                id: tiles
                x: 10
                y: 10
                width: parent.width - 20
                spacing: 4
                Text {
                    textFormat: Text.PlainText
                    text: visual.description.header
                    font.pixelSize: 10
                    font.weight: Font.Medium
                    color: Qt.rgba(1, 1, 1, 0.4)
                }
                Repeater {
                    model: visual.description.rows
                    delegate: KnobRowView {
                        required property var modelData
                        objectName: "knobRow"
                        width: tiles.width
                        params: modelData
                    }
                }
            }
        }
    }

    Component {
        id: trackList
        Rectangle {
            objectName: "trackList"
            implicitHeight: list.implicitHeight + 20
            radius: 8
            color: Qt.rgba(1, 1, 1, 0.03)
            Column {
                id: list
                x: 10
                y: 10
                width: parent.width - 20
                spacing: 2
                Repeater {
                    model: visual.description.tracks
                    delegate: Row {
                        required property var modelData
                        spacing: 6
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            textFormat: Text.PlainText
                            text: modelData.numberText
                            font.family: "monospace"
                            font.pixelSize: 10
                            font.weight: Font.Medium
                            color: Qt.rgba(1, 1, 1, 0.3)
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            textFormat: Text.PlainText
                            text: modelData.name
                            font.pixelSize: 11
                            font.strikeout: modelData.isMuted
                            color: modelData.isMuted ? Qt.rgba(1, 1, 1, 0.35) : Qt.rgba(1, 1, 1, 0.75)
                        }
                        Rectangle {
                            visible: modelData.isFolder
                            anchors.verticalCenter: parent.verticalCenter
                            width: folderTag.implicitWidth + 8
                            height: folderTag.implicitHeight + 2
                            radius: 3
                            color: Qt.rgba(1, 1, 1, 0.06)
                            Text {
                                id: folderTag
                                anchors.centerIn: parent
                                textFormat: Text.PlainText
                                text: "folder"
                                font.pixelSize: 9
                                color: Qt.rgba(1, 1, 1, 0.35)
                            }
                        }
                    }
                }
            }
        }
    }
}
