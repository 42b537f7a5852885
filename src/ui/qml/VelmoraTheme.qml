pragma Singleton
import QtQuick

// The application's one palette, type scale and spacings: every view takes its colours from here
// by name, never as literals, so a colour changes in one place.
QtObject {
    readonly property color background: Qt.rgba(18 / 255, 18 / 255, 22 / 255, 1)
    readonly property color surface: Qt.rgba(26 / 255, 26 / 255, 32 / 255, 1)
    readonly property color surfaceElevated: Qt.rgba(32 / 255, 32 / 255, 40 / 255, 1)
    readonly property color surfaceBorder: Qt.rgba(1, 1, 1, 0.06)
    readonly property color userBubble: Qt.rgba(55 / 255, 90 / 255, 220 / 255, 1)
    readonly property color assistantBubble: Qt.rgba(30 / 255, 30 / 255, 38 / 255, 1)
    readonly property color assistantBubbleBorder: Qt.rgba(1, 1, 1, 0.06)
    readonly property color buttonIdle: Qt.rgba(1, 1, 1, 0.06)
    readonly property color primaryButton: Qt.rgba(80 / 255, 110 / 255, 240 / 255, 1)
    readonly property color primaryButtonHover: Qt.rgba(100 / 255, 130 / 255, 255 / 255, 1)
    readonly property color textPrimary: Qt.rgba(1, 1, 1, 1)
    readonly property color textSecondary: Qt.rgba(1, 1, 1, 0.4)
    readonly property color textTertiary: Qt.rgba(1, 1, 1, 0.25)
    readonly property color liveAnalysisText: Qt.rgba(120 / 255, 210 / 255, 170 / 255, 1)
    readonly property color codeBackground: Qt.rgba(1, 1, 1, 0.05)
    // A scroll bar's handle, and while it is dragged: white at an opacity that keeps 3:1 or more
    // against every ground of the window, from the dimmed window under a sheet to the raised surfaces.
    readonly property color scrollBar: Qt.rgba(1, 1, 1, 0.4)
    readonly property color scrollBarPressed: Qt.rgba(1, 1, 1, 0.55)
    // The desktop's standard signal colours (status marks, level bars).
    readonly property color systemGreen: Qt.rgba(52 / 255, 199 / 255, 89 / 255, 1)
    readonly property color systemYellow: Qt.rgba(255 / 255, 204 / 255, 0, 1)
    readonly property color systemRed: Qt.rgba(255 / 255, 59 / 255, 48 / 255, 1)

    // A font size of a half point (11.5, 10.5) as a point size: pixel sizes are whole numbers, and a
    // point here is the logical pixel at the platform's 96 dots per inch.
    function fontPoints(size) { return size * 72 / 96 }

    // Gives `item` and everything it holds (help texts, menus and text selection included) the
    // window's dark appearance in every palette role the controls read, whatever the system's
    // appearance is.
    function dressInWindowAppearance(item) {
        const roles = {
            window: background, windowText: Qt.rgba(235 / 255, 235 / 255, 240 / 255, 1),
            base: surface, alternateBase: surfaceElevated, text: textPrimary,
            placeholderText: Qt.rgba(1, 1, 1, 0.35), button: surfaceElevated, buttonText: textPrimary,
            brightText: textPrimary, light: Qt.rgba(62 / 255, 62 / 255, 74 / 255, 1),
            midlight: Qt.rgba(50 / 255, 50 / 255, 60 / 255, 1), mid: Qt.rgba(44 / 255, 44 / 255, 52 / 255, 1),
            dark: Qt.rgba(60 / 255, 60 / 255, 70 / 255, 1), shadow: Qt.rgba(0, 0, 0, 1),
            highlight: primaryButton, highlightedText: textPrimary, link: primaryButtonHover,
            toolTipBase: Qt.rgba(40 / 255, 40 / 255, 48 / 255, 1), toolTipText: Qt.rgba(235 / 255, 235 / 255, 240 / 255, 1)
        }
        for (const role in roles) item.palette[role] = roles[role]
    }

    // The family of the system font's rounded design (the system font itself is the application's).
    readonly property string fontRoundedFamily: "Quicksand"

    // Type scale (pixel sizes) and spacings.
    readonly property int fontCaption: 11
    readonly property int fontBody: 13
    readonly property int fontHeadline: 15
    readonly property int fontTitle: 20
    readonly property int spacingSmall: 4
    readonly property int spacing: 8
    readonly property int spacingLarge: 16
    readonly property int radius: 8
}
