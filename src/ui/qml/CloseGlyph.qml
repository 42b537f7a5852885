import QtQuick

// The small "xmark" close button of the strips (10 points medium in a 16-point square that takes the
// click), with its help text shown while the pointer rests on it.
HoverButton {
    id: close
    property string tip: ""
    property real opacityIdle: 0.5
    property real symbolSize: 10
    helpText: tip
    implicitWidth: 16
    implicitHeight: 16
    focusRadius: 4
    SymbolIcon {
        objectName: close.objectName.length > 0 ? close.objectName + "Symbol" : ""
        anchors.centerIn: parent
        symbol: "xmark"
        size: close.symbolSize
        font.weight: Font.Medium
        color: Qt.rgba(1, 1, 1, close.opacityIdle)
    }
}
