import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Velmora.Chat

// The songs sidebar: one row a song (the project open in Logic first, with a green dot), then the
// chats without a project; the Settings row at the bottom. Picking a row opens that song's page
// and then reports it through `navigated`. The Settings row opens the sidebar's own settings sheet
// (`showingSettings`, which the window presents): it is gone, and stays closed, once the sidebar
// leaves the window.
Rectangle {
    id: sidebar
    required property QtObject model
    // Whether the sidebar stands in the window; the window takes it out by clearing this (hidden by
    // the toggle or a narrow window) or by removing it with the main body.
    property bool inWindow: true
    property bool showingSettings: false
    signal navigated(var projectName)
    color: VelmoraTheme.background

    onInWindowChanged: if (!inWindow) showingSettings = false

    // Nothing beneath the sidebar takes a press, a wheel turn, the pointer's hover or a drop through it
    // (a narrow window's sidebar covers the whole body).
    MouseArea {
        objectName: "sidebarCover"
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: (wheel) => wheel.accepted = true
    }
    DropRefusal {
        objectName: "sidebarDropCover"
        anchors.fill: parent
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Text {
            Layout.leftMargin: 14
            Layout.topMargin: 40
            Layout.bottomMargin: 8
            objectName: "songsHeader"
            text: qsTr("Songs").toUpperCase()
            color: Qt.rgba(1, 1, 1, 0.45)
            font.pointSize: VelmoraTheme.fontPoints(11.5)
            font.weight: Font.DemiBold
            font.letterSpacing: 0.6
        }

        ListView {
            id: songList
            objectName: "songList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: 8
            Layout.rightMargin: 8
            Layout.bottomMargin: 12
            clip: true
            spacing: 1
            // Rows that stay put while their songs do: picking a song, which marks it current, leaves
            // the list where it is.
            model: sidebar.model.songRows
            // Drawn whenever the list holds more songs than it shows.
            ScrollBar.vertical: OverflowScrollBar { objectName: "songListScrollBar" }
            // Tab goes through every song, the one given the keyboard brought into view.
            KeyboardListOrder { list: songList }
            delegate: HoverButton {
                id: row
                required property var projectName
                required property string displayName
                required property bool detected
                required property bool current
                required property int threadCount
                required property int index
                objectName: "songRow" + index
                accessibleName: displayName
                width: ListView.view.width
                cornerRadius: 7
                // The list clips at the rows' edges: the ring stays on the row's own.
                focusSpread: 0
                implicitWidth: rowColumn.implicitWidth + 20
                implicitHeight: rowColumn.implicitHeight + 14
                // The row that becomes current is brought into view, as little as it takes.
                onCurrentChanged: if (current) songList.positionViewAtIndex(index, ListView.Contain)
                onClicked: {
                    const view = sidebar
                    const projectName = row.projectName
                    view.model.openProjectPage(projectName)
                    view.navigated(projectName)
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 7
                    color: row.current ? Qt.rgba(1, 1, 1, 0.07)
                                       : (row.isHovered ? Qt.rgba(1, 1, 1, 0.04) : "transparent")
                }
                ColumnLayout {
                    id: rowColumn
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.leftMargin: 10
                    anchors.rightMargin: 10
                    anchors.topMargin: 7
                    spacing: 2
                    RowLayout {
                        spacing: 6
                        Layout.fillWidth: true
                        Rectangle {
                            visible: row.detected
                            width: 5; height: 5; radius: 2.5
                            color: Qt.rgba(0.2, 0.78, 0.35, 0.55)
                        }
                        Text {
                            objectName: "songName" + row.index
                            horizontalAlignment: Text.AlignLeft
                            Layout.fillWidth: true
                            textFormat: Text.PlainText
                            text: row.displayName
                            elide: Text.ElideRight
                            font.pixelSize: 13
                            font.weight: row.current ? Font.DemiBold : Font.Normal
                            color: Qt.rgba(1, 1, 1, row.current ? 0.95 : (row.isHovered ? 0.8 : 0.65))
                        }
                    }
                    Text {
                        objectName: "songCount" + row.index
                        textFormat: Text.PlainText
                        // (Looked up like the sidebar's other texts.)
                        text: row.threadCount === 1 ? qsTr("%1 chat").arg(1)
                                                    : qsTr("%1 chats").arg(row.threadCount)
                        font.pointSize: VelmoraTheme.fontPoints(10.5)
                        color: Qt.rgba(1, 1, 1, 0.25)
                    }
                }
            }
        }

        HoverButton {
            id: settingsRow
            objectName: "settingsRow"
            accessibleName: qsTr("Settings")
            Layout.fillWidth: true
            Layout.leftMargin: 8
            Layout.rightMargin: 8
            Layout.bottomMargin: 10
            implicitWidth: settingsLine.implicitWidth + 24
            implicitHeight: settingsLine.implicitHeight + 20
            cornerRadius: 7
            onClicked: sidebar.showingSettings = true
            Rectangle {
                anchors.fill: parent
                radius: 7
                color: settingsRow.isHovered ? Qt.rgba(1, 1, 1, 0.04) : "transparent"
            }
            RowLayout {
                id: settingsLine
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                spacing: 8
                property color tint: Qt.rgba(1, 1, 1, settingsRow.isHovered ? 0.85 : 0.55)
                SymbolIcon { objectName: "settingsIcon"; symbol: "gearshape"; size: 13; color: settingsLine.tint }
                Text {
                    objectName: "settingsLabel"
                    text: qsTr("Settings")
                    font.pointSize: VelmoraTheme.fontPoints(12.5)
                    color: settingsLine.tint
                }
                Item { Layout.fillWidth: true }
                SymbolIcon {
                    objectName: "settingsChevron"; symbol: "chevron.right"
                    size: 10
                    font.weight: Font.Medium
                    color: Qt.rgba(1, 1, 1, (settingsRow.isHovered ? 0.5 : 0.3) * settingsLine.tint.a)
                }
            }
        }
    }
}
