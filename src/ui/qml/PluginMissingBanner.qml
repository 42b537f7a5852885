import QtQuick
import QtQuick.Layouts
import Velmora.Chat

// Banner shown when the view model reports the companion missing from the Stereo Out; offers a fix
// button and shows how the install went.
Rectangle {
    id: banner
    required property QtObject chat
    readonly property string language: chat.chatLanguage
    readonly property string message: chat.pluginInstallMessage
    // The install's failure texts begin so; its success texts hide the button.
    readonly property bool offersInstall: chat.logicRunning
        && (message.length === 0 || message.startsWith("Couldn't") || message.startsWith("The add"))
    visible: chat.showPluginMissingBanner
    implicitHeight: visible ? row.implicitHeight + 16 : 0
    color: Qt.rgba(160 / 255, 120 / 255, 30 / 255, 0.18)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 10
        SymbolIcon {
            symbol: "exclamationmark.triangle.fill"
            size: 11
            font.weight: Font.DemiBold
            color: Qt.rgba(1, 200 / 255, 80 / 255, 1)
        }
        Text {
            objectName: "pluginMissingText"
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
            textFormat: Text.PlainText
            text: banner.message.length > 0 ? banner.message
                : ChatText.string(banner.language, banner.chat.logicRunning ? "notOnStereoOut" : "openProjectToStart")
            color: Qt.rgba(1, 1, 1, 0.92)
            font.pixelSize: 12
            font.weight: Font.Medium
            wrapMode: Text.Wrap
        }
        HoverButton {
            objectName: "addItForMeButton"
            accessibleName: addItLabel.text
            visible: banner.offersInstall
            enabled: !banner.chat.pluginInstallInProgress
            // Adding, the capsule keeps its colours: its spinner and label say it is busy.
            opacity: 1
            implicitWidth: addRow.implicitWidth + 20
            implicitHeight: addRow.implicitHeight + 8
            capsuleShaped: true
            helpText: ChatText.string(banner.language, "addItHelp")
            onClicked: banner.chat.installPluginOnStereoOut()
            Rectangle {
                anchors.fill: parent
                radius: height / 2
                color: Qt.rgba(1, 200 / 255, 80 / 255, 0.22)
            }
            RowLayout {
                id: addRow
                anchors.centerIn: parent
                spacing: 5
                BusySpinner {
                    objectName: "addingSpinner"
                    visible: banner.chat.pluginInstallInProgress
                    controlSize: "mini"
                    color: VelmoraTheme.textPrimary
                }
                Text {
                    id: addItLabel
                    objectName: "addItForMeLabel"
                    textFormat: Text.PlainText
                    text: ChatText.string(banner.language, banner.chat.pluginInstallInProgress ? "adding" : "addItForMe")
                    color: VelmoraTheme.textPrimary
                    font.pointSize: VelmoraTheme.fontPoints(11.5)
                    font.weight: Font.DemiBold
                }
            }
        }
        CloseGlyph {
            objectName: "dismissPluginBanner"
            tip: ChatText.string(banner.language, "dismiss")
            onClicked: banner.chat.dismissPluginMissingBanner()
        }
    }
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Qt.rgba(1, 200 / 255, 80 / 255, 0.25)
    }
}
