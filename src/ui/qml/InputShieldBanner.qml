import QtQuick
import QtQuick.Layouts

// The window's sign that the input shield is up: while the assistant drives Logic the user's keys
// and clicks in Logic are held back, and this strip says so with the shield's own text. Takes no
// room otherwise.
Rectangle {
    id: banner
    // The shield's state (InputShieldIndicator); none: never shown.
    property QtObject shield: null
    visible: shield !== null && shield.raised
    implicitHeight: visible ? row.implicitHeight + 16 : 0
    color: Qt.rgba(80 / 255, 110 / 255, 240 / 255, 0.16)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 10
        SymbolIcon {
            symbol: "hand.raised.fill"
            size: 11
            color: Qt.rgba(150 / 255, 170 / 255, 1, 1)
        }
        Text {
            objectName: "inputShieldText"
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
            textFormat: Text.PlainText
            text: banner.shield !== null ? banner.shield.label : ""
            color: Qt.rgba(1, 1, 1, 0.92)
            font.pixelSize: 12
            font.weight: Font.Medium
            wrapMode: Text.Wrap
        }
    }
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Qt.rgba(100 / 255, 130 / 255, 1, 0.35)
    }
}
