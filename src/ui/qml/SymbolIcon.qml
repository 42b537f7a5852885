import QtQuick

// One symbol of the description's names, drawn from the Material Icons font. The table below is
// the only place that maps a symbol name to a glyph.
Text {
    id: icon
    property string symbol: ""
    property real size: 13

    readonly property var glyphs: ({
        "exclamationmark.triangle.fill": "warning",
        "xmark": "close",
        "gearshape": "settings",
        "chevron.right": "chevron_right",
        "chevron.left": "chevron_left",
        "folder.fill": "folder",
        "music.note": "music_note",
        "arrow.up.right.square": "open_in_new",
        "arrow.clockwise": "refresh",
        "rectangle.portrait.and.arrow.right": "logout",
        "checkmark.shield": "verified_user",
        "plus": "add",
        "arrow.up": "arrow_upward",
        "trash": "delete",
        "bubble.left.and.bubble.right": "forum",
        "sidebar.left": "view_sidebar",
        "ladybug": "bug_report",
        "clock.arrow.circlepath": "history",
        "ellipsis.circle": "more_horiz",
        "sparkles": "auto_awesome",
        "checkmark.circle.fill": "check_circle",
        "waveform": "graphic_eq",
        "lock.fill": "lock",
        "ruler": "straighten",
        "square.stack.3d.up": "layers",
        "ear": "hearing",
        "wrench.and.screwdriver": "build"
    })

    text: glyphs[symbol] !== undefined ? glyphs[symbol] : ""
    textFormat: Text.PlainText
    font.family: "Material Icons"
    font.pixelSize: size
    verticalAlignment: Text.AlignVCenter
    horizontalAlignment: Text.AlignHCenter
}
