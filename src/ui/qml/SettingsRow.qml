import QtQuick
import QtQuick.Layouts

// One clickable row of the settings sheet: symbol, label and a trailing caption; brighter with a
// faint background while the pointer is over it.
Rectangle {
    id: row
    property string symbol
    property string label
    property string caption
    signal clicked()
    implicitHeight: line.implicitHeight + 20
    color: area.containsMouse ? Qt.rgba(1, 1, 1, 0.04) : "transparent"
    RowLayout {
        id: line
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        spacing: 10
        SymbolIcon { objectName: "settingsRowSymbol"; symbol: row.symbol; size: 13; color: Qt.rgba(1, 1, 1, area.containsMouse ? 0.9 : 0.75) }
        Text {
            text: row.label
            font.pixelSize: 13
            color: Qt.rgba(1, 1, 1, area.containsMouse ? 0.9 : 0.75)
        }
        Item { Layout.fillWidth: true }
        Text {
            text: row.caption
            font.family: "monospace"
            font.pixelSize: 10
            color: VelmoraTheme.textTertiary
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: row.clicked()
    }
}
