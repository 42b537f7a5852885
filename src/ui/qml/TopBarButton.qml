import QtQuick
import QtQuick.Controls.Basic

// A round symbol button of the top bar, with its help text while the pointer rests on it.
Rectangle {
    id: button
    property string symbol
    property string tip
    signal clicked()
    implicitWidth: 28
    implicitHeight: 28
    radius: 14
    color: area.containsMouse ? Qt.rgba(1, 1, 1, 0.1) : VelmoraTheme.buttonIdle
    SymbolIcon {
        anchors.centerIn: parent
        symbol: button.symbol
        size: 12
        color: Qt.rgba(1, 1, 1, area.containsMouse ? 0.85 : 0.6)
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.clicked()
    }
    ToolTip.visible: tip.length > 0 && area.containsMouse
    ToolTip.text: tip
    ToolTip.delay: 500
}
