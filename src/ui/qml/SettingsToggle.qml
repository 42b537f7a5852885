import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Velmora.Chat

// A preference of the settings sheet: a switch with a wrapping label and its help text below.
ColumnLayout {
    id: toggle
    property string label
    property string help
    property bool checked
    signal toggled(bool value)
    // The help text sits one section step below its switch.
    spacing: 8
    RowLayout {
        Layout.fillWidth: true
        spacing: 10
        Text {
            objectName: toggle.objectName.length > 0 ? toggle.objectName + "Label" : ""
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
            text: toggle.label
            wrapMode: Text.Wrap
            font.pointSize: VelmoraTheme.fontPoints(12.5)
            color: Qt.rgba(1, 1, 1, 0.9)
        }
        Switch {
            id: toggleSwitch
            objectName: toggle.objectName + "Switch"
            checked: toggle.checked
            onToggled: toggle.toggled(checked)
            // Read by the window's accessibility whatever Qt does with the attached ones.
            property string accessibleName: toggle.label
            property string accessibleDescription: toggle.help
            Accessible.name: accessibleName
            Accessible.description: accessibleDescription
            KeyboardLeavesHidden { control: toggleSwitch }
            padding: 0
            indicator: Rectangle {
                implicitWidth: 32
                implicitHeight: 18
                radius: 9
                color: toggleSwitch.checked ? VelmoraTheme.primaryButton : Qt.rgba(1, 1, 1, 0.15)
                FocusRing { control: toggleSwitch; cornerRadius: 9; spread: 2 }
                Rectangle {
                    x: toggleSwitch.checked ? parent.width - width - 2 : 2
                    anchors.verticalCenter: parent.verticalCenter
                    width: 14; height: 14; radius: 7
                    color: "white"
                }
            }
        }
    }
    Text {
        horizontalAlignment: Text.AlignLeft
        Layout.fillWidth: true
        text: toggle.help
        wrapMode: Text.Wrap
        font.pixelSize: 11
        color: Qt.rgba(1, 1, 1, 0.5)
    }
}
