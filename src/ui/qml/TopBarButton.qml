import QtQuick
import QtQuick.Controls.Basic

// A symbol button of the top bar, with its help text while the pointer rests on it. Drawn plain (the
// symbol alone is the button), or, when `filled`, centred in a 28-point circle.
Item {
    id: button
    property string symbol
    property string tip
    property real iconSize: 12
    property real iconOpacity: 0.5
    property bool filled: false
    signal clicked()
    implicitWidth: filled ? 28 : icon.implicitWidth
    implicitHeight: filled ? 28 : icon.implicitHeight
    Rectangle {
        anchors.fill: parent
        visible: button.filled
        radius: width / 2
        color: VelmoraTheme.buttonIdle
    }
    SymbolIcon {
        id: icon
        anchors.centerIn: parent
        symbol: button.symbol
        size: button.iconSize
        font.weight: Font.Medium
        color: Qt.rgba(1, 1, 1, button.iconOpacity)
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.clicked()
    }
    HelpTip {
        id: help
        text: button.tip
        hovered: area.containsMouse
        pressed: area.pressed
    }
    ToolTip.visible: help.shows
    ToolTip.text: help.text
    ToolTip.delay: help.delay
}
