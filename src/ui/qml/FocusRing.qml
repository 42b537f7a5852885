import QtQuick
import Velmora.Chat

// The keyboard focus drawn on a control that shows no caret (a button, a row, a checkbox, a menu
// button): the sign-in fields' focus outline, stroked 1.5 in the accent colour along the control's
// own shape while the keyboard's Tab has put the focus there. Placed last in the item it outlines,
// so it is drawn over it. A ring outside the control leaves a band of what lies behind between the
// control's edge and the stroke, so that it stands out from a control filled with the accent too.
Rectangle {
    id: ring
    // The control whose focus is drawn; the ring outlines the item it stands in (the control, or
    // the part of it that shows its shape).
    property Item control: parent
    // The corner radius of the control's shape (half its height for a capsule).
    property real cornerRadius: 0
    // How far outside the control the outline runs: for a bare symbol, whose own box is the glyph.
    property real spread: 0
    // The clear band between the control and the stroke of a ring drawn outside it.
    readonly property real gap: 2
    // How far out the ring's outer edge runs: the spread asked for, or far enough for the band.
    readonly property real reach: spread > 0 ? Math.max(spread, gap + border.width) : spread

    objectName: "focusRing"
    x: -reach
    y: -reach
    width: parent ? parent.width + 2 * reach : 0
    height: parent ? parent.height + 2 * reach : 0
    radius: Math.min(cornerRadius + reach, Math.min(width, height) / 2)
    // The focus shows while the keyboard, not a pointer, was used last (a click that moves the focus
    // along, as into a panel it opens or back from a sheet, draws no ring); a control of the toolkit
    // also tells a focus the keyboard gave (`visualFocus`) from a click's.
    visible: control !== null && PointerPresses.keyboardLast
             && (control.visualFocus !== undefined ? control.visualFocus : control.activeFocus)
    color: "transparent"
    border.width: 1.5
    border.color: VelmoraTheme.primaryButton
    antialiasing: true
}
