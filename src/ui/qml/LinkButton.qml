import QtQuick

// A plain text button (the login screen's links): no bezel, a click runs `clicked`; dimmed and
// inert while disabled. Tab reaches it, and it shows and takes the keyboard as the window's buttons
// do.
Text {
    id: link
    property string label
    signal clicked()
    textFormat: Text.PlainText
    text: label
    font.pixelSize: 11
    opacity: enabled ? 1.0 : 0.5
    HoverButton {
        objectName: link.objectName.length > 0 ? link.objectName + "Area" : ""
        anchors.fill: parent
        anchors.margins: -3
        cursorShape: Qt.PointingHandCursor
        focusRadius: 4
        focusSpread: 0
        accessibleName: link.label
        onClicked: link.clicked()
    }
}
