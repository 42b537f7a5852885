import QtQuick
import QtQuick.Layouts
import Velmora.Chat

// The confirmation before the current chat is cleared: the title and one destructive action, both
// "Clear chat" in the chat's language, and a cancel choice. Escape cancels.
Rectangle {
    id: dialog
    // What the question is called, shown at its top and read out by assistive technology.
    readonly property string title: ChatText.string(dialog.language, "clearChat")
    property string language: "en"
    signal confirmed()
    signal cancelled()

    width: 300
    implicitHeight: column.implicitHeight + 36
    height: implicitHeight
    radius: 12
    color: VelmoraTheme.surface
    border.color: VelmoraTheme.surfaceBorder
    focus: true
    Keys.onEscapePressed: dialog.cancelled()

    ColumnLayout {
        id: column
        x: 18
        y: 18
        width: parent.width - 36
        spacing: 16
        Text {
            objectName: "clearChatTitle"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            textFormat: Text.PlainText
            text: dialog.title
            color: VelmoraTheme.textPrimary
            font.pixelSize: 14
            font.weight: Font.DemiBold
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            DialogButton {
                objectName: "clearChatCancel"
                Layout.fillWidth: true
                label: "Cancel"
                onClicked: dialog.cancelled()
            }
            DialogButton {
                objectName: "clearChatConfirm"
                Layout.fillWidth: true
                label: ChatText.string(dialog.language, "clearChat")
                destructive: true
                onClicked: dialog.confirmed()
            }
        }
    }
}
