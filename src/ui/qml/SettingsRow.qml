import QtQuick
import QtQuick.Layouts

// One clickable row of the settings sheet: symbol, label and a trailing caption; brighter with a
// faint background while the pointer is over it.
HoverButton {
    id: row
    accessibleName: label
    property string symbol
    property string label
    property string caption
    // As wide as its place makes it.
    implicitWidth: 0
    implicitHeight: line.implicitHeight + 20
    focusSpread: 0
    Rectangle {
        anchors.fill: parent
        color: row.isHovered ? Qt.rgba(1, 1, 1, 0.04) : "transparent"
    }
    RowLayout {
        id: line
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        spacing: 10
        SymbolIcon { objectName: "settingsRowSymbol"; symbol: row.symbol; size: 13; color: Qt.rgba(1, 1, 1, row.isHovered ? 0.9 : 0.75) }
        Text {
            text: row.label
            font.pixelSize: 13
            color: Qt.rgba(1, 1, 1, row.isHovered ? 0.9 : 0.75)
        }
        Item { Layout.fillWidth: true }
        Text {
            text: row.caption
            font.family: "monospace"
            font.pixelSize: 10
            color: VelmoraTheme.textTertiary
        }
    }
}
