import QtQuick
import QtQuick.Controls

// The plain button of the window's hover-sensitive controls: it draws nothing of its own and tells
// its label whether the pointer is over it (`isHovered`), so each user draws its own hover look.
// The label is the button's child; `clicked` runs once per click whatever the hover flag.
Item {
    id: button
    readonly property bool isHovered: area.containsMouse
    property string helpText
    property bool enabled: true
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
        enabled: button.enabled
        onClicked: button.clicked()
    }
    ToolTip.visible: helpText.length > 0 && area.containsMouse
    ToolTip.text: helpText
    ToolTip.delay: 600
}
