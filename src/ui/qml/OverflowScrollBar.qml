import QtQuick
import QtQuick.Controls.Basic

// The vertical scroll bar of a scrolling box, drawn whenever the box holds more than it shows (not
// only while it scrolls), so the user sees there is more.
ThemedScrollBar {
    // The box it is attached to is its parent.
    readonly property bool overflows: parent !== null && parent.contentHeight !== undefined
                                      && parent.contentHeight > parent.height + 0.5
    policy: overflows ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
}
