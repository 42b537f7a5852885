import QtQuick
import QtQuick.Layouts

// The warning strip while the local server cannot listen: another copy may hold the port. Takes
// no room otherwise; it has no buttons.
Rectangle {
    id: banner
    required property QtObject bannerState
    visible: bannerState.failed
    implicitHeight: visible ? row.implicitHeight + 16 : 0
    color: Qt.rgba(50 / 255, 30 / 255, 20 / 255, 0.55)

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
            color: Qt.rgba(230 / 255, 130 / 255, 90 / 255, 1)
        }
        Text {
            objectName: "serverBindText"
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
            text: "Velmora can't hear Logic right now: another copy of Velmora may still be running. Quit Velmora fully and open it again."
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
        color: Qt.rgba(230 / 255, 130 / 255, 90 / 255, 0.25)
    }
}
