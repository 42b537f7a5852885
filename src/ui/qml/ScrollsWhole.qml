import QtQuick
import QtQuick.Controls.Basic

// Holds a view that must stay whole at any window size: the view is given the whole space, or the
// height it needs when the space is shorter, and then scrolls as a whole by the wheel or its scroll
// bar, shown while there is more to see.
Flickable {
    id: scroll
    // The least height that shows all of the view.
    property real wholeHeight: 0
    readonly property bool overflows: contentHeight > height + 0.5
    contentWidth: width
    contentHeight: Math.max(height, wholeHeight)
    boundsBehavior: Flickable.StopAtBounds
    // Pressing and dragging belongs to the controls inside (a text field selects with it); the wheel
    // and the scroll bar scroll.
    interactive: false
    clip: true
    ScrollBar.vertical: ThemedScrollBar {
        objectName: scroll.objectName.length > 0 ? scroll.objectName + "Bar" : ""
        policy: scroll.overflows ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
    }
    WheelHandler {
        acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
        enabled: scroll.overflows
        onWheel: event => {
            const step = event.pixelDelta.y !== 0 ? event.pixelDelta.y : event.angleDelta.y / 120 * 48
            scroll.scrollTo(scroll.contentY - step)
        }
    }
    // The control that takes the keyboard comes into view.
    ScrollsToFocus { flickable: scroll }
    function scrollTo(y) {
        contentY = Math.max(0, Math.min(contentHeight - height, y))
    }
}
