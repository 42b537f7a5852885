import QtQuick

// A symbol button of the top bar, with its help text while the pointer rests on it. Drawn plain (the
// symbol alone is the button), or, when `filled`, centred in a 28-point circle.
HoverButton {
    id: button
    property string symbol
    property string tip
    property real iconSize: 12
    property real iconOpacity: 0.5
    property bool filled: false
    helpText: tip
    implicitWidth: filled ? 28 : icon.implicitWidth
    implicitHeight: filled ? 28 : icon.implicitHeight
    // The ring runs round the circle, or a little clear of a bare symbol.
    focusRadius: filled ? width / 2 : 4
    focusSpread: filled ? 2 : 4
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
}
