import QtQuick
import QtQuick.Controls.Basic

// The window's busy spinner at one of the platform's control sizes, small (20 points square) or
// mini (12 points square). Its marks fill the whole box in a light colour, so it shows on the
// window's dark surfaces; a view scales it where it wants it smaller.
BusyIndicator {
    id: spinner
    // "small" or "mini".
    property string controlSize: "small"
    property color color: "white"
    readonly property real side: controlSize === "mini" ? 12 : 20

    implicitWidth: side
    implicitHeight: side
    padding: 0
    palette.dark: spinner.color
    running: visible
}
