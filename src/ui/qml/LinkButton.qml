import QtQuick

// A plain text button (the login screen's links): no bezel, a click runs `clicked`; dimmed and
// inert while disabled.
Text {
    id: link
    property string label
    signal clicked()
    textFormat: Text.PlainText
    text: label
    font.pixelSize: 11
    opacity: enabled ? 1.0 : 0.5
    MouseArea {
        anchors.fill: parent
        anchors.margins: -3
        enabled: link.enabled
        cursorShape: Qt.PointingHandCursor
        onClicked: link.clicked()
    }
}
