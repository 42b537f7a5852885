import QtQuick
import QtQuick.Layouts
import Velmora.Chat

// The offer to put Logic and Velmora side by side, shown while the chat view model raises it;
// either answer records it and hides the strip.
Rectangle {
    id: banner
    required property QtObject chat
    readonly property string language: chat.chatLanguage
    visible: chat.showLayoutOffer
    implicitHeight: visible ? row.implicitHeight + 16 : 0
    color: Qt.rgba(1, 1, 1, 0.05)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 10
        SymbolIcon {
            symbol: "rectangle.split.2x1"
            size: 11
            font.weight: Font.DemiBold
            color: Qt.rgba(1, 1, 1, 0.7)
        }
        Text {
            objectName: "layoutOfferText"
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
            textFormat: Text.PlainText
            text: ChatText.string(banner.language, "sideBySideQuestion")
            color: Qt.rgba(1, 1, 1, 0.92)
            font.pixelSize: 12
            font.weight: Font.Medium
            wrapMode: Text.Wrap
        }
        HoverButton {
            id: arrange
            objectName: "arrangeNowButton"
            accessibleName: arrangeLabel.text
            implicitWidth: arrangeLabel.implicitWidth + 20
            implicitHeight: arrangeLabel.implicitHeight + 8
            capsuleShaped: true
            helpText: ChatText.string(banner.language, "arrangeNowHelp")
            onClicked: banner.chat.acceptLayoutOffer()
            Rectangle {
                anchors.fill: parent
                radius: height / 2
                color: Qt.rgba(1, 1, 1, 0.14)
            }
            Text {
                id: arrangeLabel
                objectName: "arrangeNowLabel"
                anchors.centerIn: parent
                textFormat: Text.PlainText
                text: ChatText.string(banner.language, "arrangeNow")
                color: VelmoraTheme.textPrimary
                font.pointSize: VelmoraTheme.fontPoints(11.5)
                font.weight: Font.DemiBold
            }
        }
        HoverButton {
            objectName: "notNowButton"
            accessibleName: notNowLabel.text
            implicitWidth: notNowLabel.implicitWidth + 12
            implicitHeight: notNowLabel.implicitHeight + 8
            focusRadius: 4
            focusSpread: 0
            onClicked: banner.chat.declineLayoutOffer()
            Text {
                id: notNowLabel
                objectName: "notNowLabel"
                anchors.centerIn: parent
                textFormat: Text.PlainText
                text: ChatText.string(banner.language, "notNow")
                color: Qt.rgba(1, 1, 1, 0.55)
                font.pointSize: VelmoraTheme.fontPoints(11.5)
            }
        }
    }
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Qt.rgba(1, 1, 1, 0.08)
    }
}
