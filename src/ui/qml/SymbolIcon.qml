import QtQuick

// One symbol of the description's symbol names drawn from the Material Icons font: the one table
// below maps each name to the icon's ligature, so no view writes an icon name of its own.
Text {
    id: icon
    // A symbol name of the description ("mic.fill", "arrow.up", …).
    property string symbol
    property real size: 12

    readonly property var table: ({
        "mic": "mic_none",
        "mic.fill": "mic",
        "paperclip": "attach_file",
        "arrow.up": "arrow_upward",
        "stop.fill": "stop",
        "xmark": "close",
        "xmark.circle.fill": "cancel",
        "photo.fill": "photo",
        "flag": "flag",
        "waveform": "graphic_eq",
        "checkmark": "check",
        "minus": "remove",
        "hand.point.up.left": "pan_tool",
        "chevron.right": "chevron_right",
        "arrow.up.right": "north_east",
        "ear": "hearing",
        "slider.horizontal.3": "tune",
        "chevron.up.chevron.down": "unfold_more",
        "gearshape": "settings",
        "exclamationmark.triangle.fill": "warning",
        "chevron.left": "chevron_left",
        "folder.fill": "folder",
        "music.note": "music_note",
        "arrow.up.right.square": "open_in_new",
        "arrow.clockwise": "refresh",
        "rectangle.portrait.and.arrow.right": "logout",
        "checkmark.shield": "verified_user",
        "plus": "add",
        "trash": "delete",
        "bubble.left.and.bubble.right": "forum",
        "sidebar.left": "view_sidebar",
        "ladybug": "bug_report",
        "clock.arrow.circlepath": "history",
        "ellipsis.circle": "more_horiz",
        "sparkles": "auto_awesome",
        "checkmark.circle.fill": "check_circle",
        "lock.fill": "lock",
        "ruler": "straighten",
        "square.stack.3d.up": "layers",
        "wrench.and.screwdriver": "build"
    })

    text: table[symbol] !== undefined ? table[symbol] : "help_outline"
    textFormat: Text.PlainText
    font.family: "Material Icons"
    font.pixelSize: Math.round(size * 1.25)
    verticalAlignment: Text.AlignVCenter
    horizontalAlignment: Text.AlignHCenter
}
