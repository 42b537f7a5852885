import QtQuick

// A button of the window's confirmations: neutral, or red for the destructive choice.
HoverButton {
    id: button
    property string label
    property bool destructive: false
    implicitWidth: text.implicitWidth + 28
    implicitHeight: text.implicitHeight + 14
    focusRadius: 7
    accessibleName: label
    Rectangle {
        anchors.fill: parent
        radius: 7
        color: button.destructive ? Qt.rgba(1, 0.23, 0.19, button.isHovered ? 0.35 : 0.25)
                                  : Qt.rgba(1, 1, 1, button.isHovered ? 0.12 : 0.08)
        Text {
            id: text
            anchors.centerIn: parent
            text: button.label
            color: button.destructive ? Qt.rgba(1, 0.45, 0.42, 1) : "white"
            font.pixelSize: 12
            font.weight: Font.Medium
        }
    }
}
