import QtQuick

// One symbol of the window's symbol names drawn from the Material Icons font: the one table below
// maps each name to the icon's ligature, so no view writes an icon name of its own. Two names are
// never one glyph: each symbol keeps its own look.
Text {
    id: icon
    // The glyph is drawn from a ligature ("arrow_upward"): a screen reader reads the control's name
    // instead.
    Accessible.ignored: true
    // One of the window's symbol names ("mic.fill", "arrow.up", …).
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
        "hand.point.up.left": "touch_app",
        "chevron.right": "chevron_right",
        "arrow.up.right": "north_east",
        "ear": "hearing",
        "slider.horizontal.3": "tune",
        "chevron.up.chevron.down": "unfold_more",
        "gearshape": "settings",
        "info.circle.fill": "info",
        "chevron.down": "expand_more",
        "arrow.triangle.2.circlepath": "sync",
        "checkmark.seal": "verified",
        "list.bullet": "format_list_bulleted",
        "dial.medium": "speed",
        "speaker.slash": "volume_off",
        "power": "power_settings_new",
        "play.circle": "play_circle_outline",
        "puzzlepiece": "extension",
        "arrow.up.arrow.down": "swap_vert",
        "square.grid.2x2": "apps",
        "rectangle.3.group": "view_agenda",
        "text.magnifyingglass": "find_in_page",
        "book": "book",
        "gauge": "av_timer",
        "pencil": "edit",
        "doc.text": "description",
        "chevron.down.square": "expand_circle_down",
        "exclamationmark.triangle.fill": "warning",
        "chevron.left": "chevron_left",
        "folder.fill": "folder",
        "music.note": "music_note",
        "arrow.up.right.square": "open_in_new",
        "arrow.clockwise": "refresh",
        "rectangle.portrait.and.arrow.right": "logout",
        "checkmark.shield": "gpp_good",
        "plus": "add",
        "trash": "delete",
        "bubble.left.and.bubble.right": "forum",
        "sidebar.left": "view_sidebar",
        "ladybug": "bug_report",
        "exclamationmark.bubble": "feedback",
        "clock.arrow.circlepath": "history",
        "ellipsis.circle": "pending",
        "ellipsis": "more_horiz",
        "rectangle.split.2x1": "vertical_split",
        "hand.raised.fill": "pan_tool",
        "sparkles": "auto_awesome",
        "checkmark.circle.fill": "check_circle",
        "lock.fill": "lock",
        "ruler": "straighten",
        "square.stack.3d.up": "layers",
        "wrench.and.screwdriver": "build",
        "waveform.badge.magnifyingglass": "troubleshoot",
        "arrow.turn.down.right": "subdirectory_arrow_right",
        "arrow.up.circle": "arrow_circle_up",
        "square.and.arrow.down": "file_download"
    })

    text: table[symbol] !== undefined ? table[symbol] : "help_outline"
    textFormat: Text.PlainText
    font.family: "Material Icons"
    font.pixelSize: Math.round(size * 1.25)
    verticalAlignment: Text.AlignVCenter
    horizontalAlignment: Text.AlignHCenter
}
