import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T

// A box that scrolls what it holds (a text area, whose lines wrap) up and down with the window's
// scroll bar, in the place the style gives its own. Built on the template, so that no bar of the
// style's, in the palette's faint grey, is made beside it; and with no bar across the bottom, where a
// bar that never shows would still take the clicks meant for the text's last line.
T.ScrollView {
    id: control

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)

    ScrollBar.vertical: ThemedScrollBar {
        parent: control
        x: control.mirrored ? 0 : control.width - width
        y: control.topPadding
        height: control.availableHeight
    }
}
