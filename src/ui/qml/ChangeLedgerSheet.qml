import QtQuick
import QtQuick.Controls
import Velmora.Chat

// Modal "Changes in this chat" sheet listing the assistant's project edits in this thread, bucketed
// by triggering user message, each with tool icon, summary and time. Read-only; recomputed from the
// transcript model whenever its entries change.
Rectangle {
    id: sheet
    // What the sheet is called, shown at its top and read out by assistive technology.
    readonly property string title: "Changes in this chat"
    // Bound to the host's visibility flag; the sheet clears it to dismiss itself.
    property bool isPresented: true
    // The transcript model of the current thread (its entries are read through ChangeLedger).
    property QtObject transcript: null
    // Bumped when the transcript's rows change so that the groups are derived again.
    property int revision: 0
    readonly property var groups: revision >= 0 ? ChangeLedger.groupsFor(transcript) : []
    readonly property string countLine: revision >= 0 ? ChangeLedger.countLineFor(transcript) : ""

    width: 480
    implicitHeight: Math.max(180, Math.min(520, header.height + content.implicitHeight))
    height: implicitHeight
    color: VelmoraTheme.background
    focus: true

    Keys.onEscapePressed: sheet.isPresented = false

    Connections {
        target: sheet.transcript
        ignoreUnknownSignals: true
        function onModelReset() { sheet.revision += 1 }
        function onRowsInserted() { sheet.revision += 1 }
        function onRowsRemoved() { sheet.revision += 1 }
        function onDataChanged() { sheet.revision += 1 }
    }

    Item {
        id: header
        width: parent.width
        height: titles.implicitHeight + 40
        Column {
            id: titles
            x: 20
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            Text {
                textFormat: Text.PlainText
                text: sheet.title
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: Qt.rgba(1, 1, 1, 0.95)
            }
            Text {
                objectName: "ledgerCount"
                visible: sheet.countLine.length > 0
                textFormat: Text.PlainText
                text: sheet.countLine
                font.pixelSize: 11
                color: Qt.rgba(1, 1, 1, 0.5)
            }
        }
        HoverButton {
            objectName: "ledgerClose"
            accessibleName: "Close"
            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            width: 24
            height: 24
            focusRadius: 12
            onClicked: sheet.isPresented = false
            Rectangle {
                anchors.fill: parent
                radius: 12
                color: VelmoraTheme.buttonIdle
                SymbolIcon {
                    anchors.centerIn: parent
                    symbol: "xmark"
                    size: 11
                    font.weight: Font.DemiBold
                    color: Qt.rgba(1, 1, 1, 0.5)
                }
            }
        }
    }

    Flickable {
        id: content
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        implicitHeight: sheet.groups.length === 0 ? empty.implicitHeight : list.implicitHeight
        contentHeight: implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        // Drawn whenever the list holds more changes than the sheet shows.
        ScrollBar.vertical: OverflowScrollBar { objectName: "ledgerScrollBar" }

        Column {
            id: empty
            objectName: "ledgerEmpty"
            visible: sheet.groups.length === 0
            width: content.width
            topPadding: 12
            bottomPadding: 40
            spacing: 8
            SymbolIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                symbol: "checkmark.seal"
                size: 24
                color: Qt.rgba(1, 1, 1, 0.25)
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                textFormat: Text.PlainText
                text: "No changes yet"
                font.pixelSize: 13
                font.weight: Font.Medium
                color: Qt.rgba(1, 1, 1, 0.6)
            }
            Text {
                x: 32
                width: parent.width - 64
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: "Velmora hasn't changed anything in your project in this chat. Reads, listens, and analysis don't count."
                font.pixelSize: 11
                color: Qt.rgba(1, 1, 1, 0.4)
            }
        }

        Column {
            id: list
            visible: sheet.groups.length > 0
            x: 20
            width: content.width - 40
            bottomPadding: 20
            spacing: 16
            Repeater {
                model: sheet.groups
                delegate: Column {
                    id: group
                    required property var modelData
                    objectName: "ledgerGroup"
                    width: list.width
                    spacing: 8
                    Row {
                        width: parent.width
                        spacing: 6
                        Text {
                            id: you
                            objectName: "ledgerYou"
                            anchors.verticalCenter: parent.verticalCenter
                            textFormat: Text.PlainText
                            text: "You:"
                            font.pixelSize: 11
                            font.weight: Font.DemiBold
                            color: Qt.rgba(1, 1, 1, 0.45)
                        }
                        Text {
                            objectName: "ledgerHeading"
                            horizontalAlignment: Text.AlignLeft
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - you.width - 6
                            textFormat: Text.PlainText
                            text: group.modelData.heading
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            font.pixelSize: 11
                            color: Qt.rgba(1, 1, 1, 0.6)
                        }
                    }
                    Rectangle {
                        width: parent.width
                        height: changes.implicitHeight + 20
                        radius: 8
                        color: VelmoraTheme.surface
                        border.width: 1
                        border.color: VelmoraTheme.surfaceBorder
                        Column {
                            id: changes
                            x: 10
                            y: 10
                            width: parent.width - 20
                            spacing: 6
                            Repeater {
                                model: group.modelData.changes
                                delegate: Row {
                                    required property var modelData
                                    objectName: "ledgerChange"
                                    width: changes.width
                                    spacing: 8
                                    SymbolIcon {
                                        width: 16
                                        height: 16
                                        symbol: modelData.icon
                                        size: 10
                                        font.weight: Font.Medium
                                        color: Qt.rgba(1, 1, 1, 0.45)
                                    }
                                    Text {
                                        objectName: "ledgerSummary"
                                        horizontalAlignment: Text.AlignLeft
                                        width: parent.width - 16 - time.implicitWidth - 16
                                        textFormat: Text.PlainText
                                        text: modelData.summary
                                        wrapMode: Text.Wrap
                                        font.pixelSize: 12
                                        color: Qt.rgba(1, 1, 1, 0.85)
                                    }
                                    Text {
                                        id: time
                                        textFormat: Text.PlainText
                                        text: modelData.time
                                        font.pixelSize: 10
                                        color: Qt.rgba(1, 1, 1, 0.3)
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
