import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Editor for the song brief. Pure editing: "Save" emits `saved` with the raw text (the host
// persists it per thread); "Cancel" discards changes.
Rectangle {
    id: sheet
    // What the sheet is called, shown at its top and read out by assistive technology.
    readonly property string title: "Song brief"
    // Bound to the host's visibility flag; the sheet clears it to dismiss itself.
    property bool isPresented: true
    // Starts as the stored brief (empty for none); the host builds a fresh sheet at each opening.
    property alias text: editor.text

    signal saved(string text)

    width: 400
    implicitHeight: column.implicitHeight + 40
    height: implicitHeight
    color: VelmoraTheme.background

    ColumnLayout {
        id: column
        x: 20
        y: 20
        width: parent.width - 40
        spacing: 14

        Text {
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
            textFormat: Text.PlainText
            text: sheet.title
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: VelmoraTheme.textPrimary
        }
        Text {
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
            textFormat: Text.PlainText
            text: "Describe the genre, references, vibe, arrangement, and mix intent."
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: VelmoraTheme.textSecondary
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: Math.max(100, editor.implicitHeight)
            radius: 10
            color: VelmoraTheme.surfaceElevated
            border.width: 1
            border.color: VelmoraTheme.surfaceBorder
            clip: true
            MultiLineField {
                id: editor
                objectName: "briefEditor"
                Accessible.name: "Song brief"
                anchors.fill: parent
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                padding: 10
                font.pixelSize: 13
                color: VelmoraTheme.textPrimary
                background: null
            }
        }
        RowLayout {
            Layout.fillWidth: true
            HoverButton {
                objectName: "briefCancel"
                accessibleName: cancelText.text
                implicitWidth: cancelText.implicitWidth + 32
                implicitHeight: cancelText.implicitHeight + 16
                focusRadius: height / 2
                onClicked: sheet.isPresented = false
                Rectangle {
                    anchors.fill: parent
                    radius: height / 2
                    color: VelmoraTheme.buttonIdle
                    Text {
                        id: cancelText
                        anchors.centerIn: parent
                        textFormat: Text.PlainText
                        text: "Cancel"
                        font.pixelSize: 13
                        color: Qt.rgba(1, 1, 1, 0.6)
                    }
                }
            }
            Item { Layout.fillWidth: true }
            HoverButton {
                objectName: "briefSave"
                accessibleName: saveText.text
                implicitWidth: saveText.implicitWidth + 40
                implicitHeight: saveText.implicitHeight + 16
                focusRadius: height / 2
                onClicked: {
                    sheet.saved(editor.text)
                    sheet.isPresented = false
                }
                Rectangle {
                    anchors.fill: parent
                    radius: height / 2
                    color: VelmoraTheme.primaryButton
                    Text {
                        id: saveText
                        anchors.centerIn: parent
                        textFormat: Text.PlainText
                        text: "Save"
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        color: VelmoraTheme.textPrimary
                    }
                }
            }
        }
    }
}
