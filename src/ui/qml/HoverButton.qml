import QtQuick
import QtQuick.Controls

// Unstyled button base for hover-aware controls. It paints nothing and exposes `isHovered` so the
// child label can style its own hover state. `clicked` fires once per click independent of hover.
// A disabled button (the item's own `enabled`) takes no clicks but still shows its help text.
Item {
    id: button
    readonly property bool isHovered: area.containsMouse
    property string helpText
    // Whether only the capsule (or circle) inside the button's box takes the pointer.
    property bool capsuleShaped: false
    // Otherwise, when above 0, the corner radius of the rounded rectangle that takes the pointer.
    property real cornerRadius: 0
    default property alias content: holder.data
    signal clicked()

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height
    opacity: enabled ? 1 : 0.5

    Item {
        id: holder
        anchors.fill: parent
    }
    MouseArea {
        id: area
        objectName: "hoverArea"
        anchors.fill: parent
        containmentMask: button.capsuleShaped || button.cornerRadius > 0 ? shape : null
        hoverEnabled: true
        onClicked: button.clicked()
    }
    CapsuleMask {
        id: shape
        target: area
        radius: button.capsuleShaped ? Math.min(area.width, area.height) / 2 : button.cornerRadius
    }
    HelpTip {
        id: help
        text: button.helpText
        hovered: area.containsMouse
        pressed: area.pressed
    }
    ToolTip.visible: help.shows
    ToolTip.text: help.text
    ToolTip.delay: help.delay
    // A button that goes while its help text waits to show (its chat switched away or closed under
    // the pointer) keeps its hover to the end: the text goes with it instead of opening over nothing.
    Component.onDestruction: ToolTip.hide()
}
