import QtQuick
import QtQuick.Controls

// Unstyled button base for hover-aware controls. It paints nothing and exposes `isHovered` so the
// child label can style its own hover state. `clicked` fires once per click independent of hover.
// A disabled button (the item's own `enabled`) takes no clicks, no hover and shows no help text.
Item {
    id: button
    readonly property bool isHovered: area.containsMouse
    property string helpText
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
        hoverEnabled: true
        onClicked: button.clicked()
    }
    ToolTip.visible: button.enabled && helpText.length > 0 && area.containsMouse
    ToolTip.text: helpText
    ToolTip.delay: 600
}
