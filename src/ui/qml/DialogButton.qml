import QtQuick

// A button of the window's confirmations: neutral, or red for the destructive choice.
Rectangle {
    id: button
    property string label
    property bool destructive: false
    signal clicked()
    implicitWidth: text.implicitWidth + 28
    implicitHeight: text.implicitHeight + 14
    radius: 7
    color: destructive ? Qt.rgba(1, 0.23, 0.19, area.containsMouse ? 0.35 : 0.25)
                       : Qt.rgba(1, 1, 1, area.containsMouse ? 0.12 : 0.08)
    Text {
        id: text
        anchors.centerIn: parent
        text: button.label
        color: button.destructive ? Qt.rgba(1, 0.45, 0.42, 1) : "white"
        font.pixelSize: 12
        font.weight: Font.Medium
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.clicked()
    }
}
