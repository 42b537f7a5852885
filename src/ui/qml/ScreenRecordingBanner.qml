import QtQuick
import QtQuick.Layouts

// Post-setup banner prompting for Screen Recording access, with a request button and a dismiss
// button (for this session). Zero height when hidden.
Rectangle {
    id: banner
    required property QtObject bannerState
    visible: bannerState.shouldShow
    implicitHeight: visible ? row.implicitHeight + 16 : 0
    color: Qt.rgba(40 / 255, 70 / 255, 120 / 255, 0.32)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 10
        SymbolIcon {
            objectName: "screenRecordingSymbol"
            symbol: "checkmark.shield"
            size: 11
            font.weight: Font.DemiBold
            color: Qt.rgba(120 / 255, 180 / 255, 1, 1)
        }
        Text {
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
            text: qsTr("Enable Screen Recording for better reliability.")
            color: Qt.rgba(1, 1, 1, 0.92)
            font.pixelSize: 12
            font.weight: Font.Medium
            elide: Text.ElideRight
        }
        HoverButton {
            objectName: "enableScreenRecording"
            accessibleName: enableLabel.text
            implicitWidth: enableLabel.implicitWidth + 20
            implicitHeight: enableLabel.implicitHeight + 6
            focusRadius: 4
            onClicked: banner.bannerState.enableNow()
            Rectangle {
                anchors.fill: parent
                radius: 4
                color: Qt.rgba(1, 1, 1, 0.18)
            }
            Text {
                id: enableLabel
                anchors.centerIn: parent
                text: qsTr("Enable")
                color: "white"
                font.pixelSize: 11
                font.weight: Font.Medium
            }
        }
        CloseGlyph {
            objectName: "dismissScreenRecording"
            tip: qsTr("Dismiss for this session")
            onClicked: banner.bannerState.dismiss()
        }
    }
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Qt.rgba(120 / 255, 180 / 255, 1, 0.25)
    }
}
