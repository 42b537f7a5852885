import QtQuick
import QtQuick.Layouts

// The release-note sheet: what changed in this release, a link to every update and "Got it".
Rectangle {
    id: sheet
    // What the sheet is called, shown at its top and read out by assistive technology.
    readonly property string title: "What's new"
    required property QtObject note
    implicitWidth: 420
    implicitHeight: column.implicitHeight + 48
    color: VelmoraTheme.background
    focus: true
    Keys.onReturnPressed: sheet.note.dismiss()
    Keys.onEnterPressed: sheet.note.dismiss()

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 24
        spacing: 0
        Text { text: sheet.title; color: "white"; font.pixelSize: 20; font.weight: Font.DemiBold }
        Text {
            objectName: "whatsNewVersion"
            Layout.topMargin: 2
            textFormat: Text.PlainText
            text: "Velmora " + sheet.note.version
            color: Qt.rgba(1, 1, 1, 0.4)
            font.pixelSize: 12
        }
        // A column, not a layout: a new note deletes the rows, and a layout would still place them if
        // the window were resized before the next frame.
        Column {
            id: noteItems
            Layout.fillWidth: true
            Layout.topMargin: 20
            spacing: 16
            Repeater {
                model: sheet.note.items
                delegate: RowLayout {
                    required property var modelData
                    objectName: "whatsNewItem"
                    width: noteItems.width
                    spacing: 12
                    SymbolIcon {
                        Layout.preferredWidth: 24
                        Layout.alignment: Qt.AlignTop
                        symbol: modelData.icon
                        size: 16
                        color: Qt.rgba(0.45, 0.85, 0.60, 1)
                    }
                    Text {
                        objectName: "whatsNewItemText"
                        horizontalAlignment: Text.AlignLeft
                        Layout.fillWidth: true
                        textFormat: Text.PlainText
                        text: modelData.text
                        color: Qt.rgba(1, 1, 1, 0.85)
                        font.pixelSize: 13
                        wrapMode: Text.Wrap
                    }
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 24
            LinkButton {
                label: "All updates"
                color: Qt.rgba(1, 1, 1, 0.4)
                onClicked: sheet.note.openChangelog()
            }
            Item { Layout.fillWidth: true }
            HoverButton {
                objectName: "gotIt"
                accessibleName: gotIt.text
                implicitWidth: gotIt.implicitWidth + 36
                implicitHeight: gotIt.implicitHeight + 14
                focusRadius: height / 2
                onClicked: sheet.note.dismiss()
                Rectangle {
                    anchors.fill: parent
                    radius: height / 2
                    color: VelmoraTheme.primaryButton
                    Text {
                        id: gotIt
                        anchors.centerIn: parent
                        text: "Got it"
                        color: "white"
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                    }
                }
            }
        }
    }
}
