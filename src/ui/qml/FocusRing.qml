import QtQuick

// The keyboard focus drawn on a control that shows no caret (a button, a row, a checkbox, a menu
// button): the sign-in fields' focus outline, stroked 1.5 in the accent colour along the control's
// own shape while the keyboard's Tab has put the focus there. Placed last in the item it outlines,
// so it is drawn over it.
Rectangle {
    id: ring
    // The control whose focus is drawn; the ring outlines the item it stands in (the control, or
    // the part of it that shows its shape).
    property Item control: parent
    // The corner radius of the control's shape (half its height for a capsule).
    property real cornerRadius: 0
    // How far outside the control the outline runs: for a bare symbol, whose own box is the glyph.
    property real spread: 0

    objectName: "focusRing"
    x: -spread
    y: -spread
    width: parent ? parent.width + 2 * spread : 0
    height: parent ? parent.height + 2 * spread : 0
    radius: Math.min(cornerRadius + spread, Math.min(width, height) / 2)
    // A control of the toolkit tells a focus the keyboard gave (`visualFocus`) from a click's; the
    // window's own controls take the focus from the keyboard only.
    visible: control !== null && (control.visualFocus !== undefined ? control.visualFocus : control.activeFocus)
    color: "transparent"
    border.width: 1.5
    border.color: VelmoraTheme.primaryButton
    antialiasing: true
}
