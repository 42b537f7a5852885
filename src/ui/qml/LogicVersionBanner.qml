import QtQuick
import QtQuick.Layouts

// The chat pane's strip while the running Logic Pro is older than 12: names the version and what
// Velmora cannot do by itself. The close button hides this strip for as long as it stays in the
// window; a strip placed anew shows again while the version test holds.
Rectangle {
    id: banner
    required property QtObject bannerState
    property bool dismissed: false
    visible: bannerState.visible && !dismissed
    implicitHeight: visible ? row.implicitHeight + 14 : 0
    color: Qt.rgba(160 / 255, 120 / 255, 30 / 255, 0.2)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 7
        anchors.bottomMargin: 7
        spacing: 8
        SymbolIcon {
            objectName: "logicVersionSymbol"
            symbol: "exclamationmark.triangle.fill"
            size: 11
            font.weight: Font.Medium
            color: Qt.rgba(1, 200 / 255, 80 / 255, 1)
        }
        Text {
            objectName: "logicVersionText"
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
            textFormat: Text.PlainText
            text: banner.bannerState.message
            color: Qt.rgba(1, 1, 1, 0.9)
            font.pixelSize: 11
            wrapMode: Text.Wrap
        }
        CloseGlyph {
            objectName: "dismissLogicVersion"
            tip: "Dismiss for this session"
            opacityIdle: 0.6
            onClicked: banner.dismissed = true
        }
    }
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Qt.rgba(1, 200 / 255, 80 / 255, 0.25)
    }
}
