import QtQuick
import QtQuick.Controls.Basic

// The vertical scroll bar of a scrolling box, drawn whenever the box holds more than it shows (not
// only while it scrolls), so the user sees there is more.
ThemedScrollBar {
    // The box it is attached to is its parent. (A box not laid out yet, with no height, holds
    // nothing it hides: the bar would show for a moment as the window opens.)
    readonly property bool overflows: parent !== null && parent.contentHeight !== undefined
                                      && parent.height > 0 && parent.contentHeight > parent.height + 0.5
    policy: overflows ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
}
