import QtQuick
import QtQuick.Controls.Basic
import Velmora.Chat

// One field of the login form: plain, on the raised surface, outlined in the accent colour while
// it has the keyboard. Hidden, it takes no key and gives the keyboard on.
TextField {
    id: field
    color: VelmoraTheme.textPrimary
    placeholderTextColor: VelmoraTheme.textTertiary
    font.pixelSize: 13
    leftPadding: 12
    rightPadding: 12
    topPadding: 10
    bottomPadding: 10
    selectByMouse: true
    // Named by its prompt unless the form names it otherwise. The window's accessibility reads the
    // name from here: Qt's password field clears the name it was given when accessibility is turned on
    // after the field was made (as the desktop does once a screen reader starts).
    property string accessibleName: placeholderText
    Accessible.name: accessibleName
    KeyboardLeavesHidden { control: field }
    background: Rectangle {
        radius: 8
        color: VelmoraTheme.surfaceElevated
        border.width: field.activeFocus ? 1.5 : 1
        border.color: field.activeFocus ? VelmoraTheme.primaryButton : VelmoraTheme.surfaceBorder
    }
}
