import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T

// Presents one sheet over the window, modal to the pointer and to the keyboard: what is behind it is
// dimmed and takes no click, wheel or key, the window's shortcuts wait until it closes, and Tab moves
// among the sheet's own controls only. The sheet is built afresh at every presentation so its own
// state starts anew.
Item {
    id: host
    property bool shown: false
    property Component sheet
    anchors.fill: parent

    Popup {
        id: popup
        objectName: host.objectName.length > 0 ? host.objectName + "Popup" : ""
        x: 0
        y: 0
        width: host.width
        height: host.height
        padding: 0
        modal: true
        focus: true
        // The sheet closes itself (its buttons, its Escape) by clearing the flag it was shown for.
        closePolicy: Popup.NoAutoClose
        visible: host.shown
        background: null
        T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.5) }

        contentItem: Item {
            Loader {
                id: loader
                anchors.centerIn: parent
                active: host.shown
                sourceComponent: host.sheet
                onLoaded: item.forceActiveFocus()
            }
        }
    }
}
