import QtQuick
import QtQuick.Controls.Basic

// Every scroll bar of the window: the style's bar with its handle in the theme's scroll-bar colours,
// which stand out at least 3:1 from every ground a bar shows over (the window, its surfaces, the
// dimmed window under a sheet), so a bar that says there is more is seen. Shown as the style shows
// it: always when its policy says so, else while the box moves, fading a moment after.
ScrollBar {
    id: bar
    contentItem: Rectangle {
        id: handle
        implicitWidth: bar.interactive ? 6 : 2
        implicitHeight: bar.interactive ? 6 : 2
        radius: width / 2
        color: bar.pressed ? VelmoraTheme.scrollBarPressed : VelmoraTheme.scrollBar
        opacity: 0

        states: State {
            name: "shown"
            when: bar.policy === ScrollBar.AlwaysOn || (bar.active && bar.size < 1.0)
            PropertyChanges { target: handle; opacity: 1 }
        }
        // Whether the bar was shown for its policy (not only while its box moved): such a bar goes at
        // once when the policy no longer asks for it (a box that held more only for a moment as it was
        // laid out shows no bar that comes and fades).
        property bool shownForPolicy: false
        onStateChanged: if (state === "shown") shownForPolicy = bar.policy === ScrollBar.AlwaysOn
        // A bar shown while its box moved fades a moment after the move.
        transitions: Transition {
            from: "shown"
            enabled: !handle.shownForPolicy
            SequentialAnimation {
                PauseAnimation { duration: 450 }
                NumberAnimation { target: handle; property: "opacity"; duration: 200; to: 0 }
            }
        }
    }
}
