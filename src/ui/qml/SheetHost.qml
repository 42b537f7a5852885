import QtQuick

// Presents one sheet over the window: dims what is behind it and takes its clicks, and builds
// the sheet afresh at every presentation so its own state starts anew.
Rectangle {
    id: host
    property bool shown: false
    property Component sheet
    anchors.fill: parent
    visible: shown
    color: Qt.rgba(0, 0, 0, 0.5)
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => wheel.accepted = true
    }
    Loader {
        anchors.centerIn: parent
        active: host.shown
        sourceComponent: host.sheet
        onLoaded: item.forceActiveFocus()
    }
}
