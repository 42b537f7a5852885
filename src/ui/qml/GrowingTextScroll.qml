import QtQuick
import QtQuick.Controls

// Holds one text area that grows with its text from one line up to `maximumLines` lines; past them
// the area scrolls inside this box and keeps its caret in view. The limit is the height of the
// text's own first lines as the area lays them out (a font's line spacing is not the distance the
// area puts between its lines).
ThemedScrollView {
    id: scroll
    property int maximumLines: 6
    readonly property Item area: contentChildren.length > 0 ? contentChildren[0] : null
    readonly property real areaPadding: area ? area.topPadding + area.bottomPadding : 0
    // The height of the area's first `maximumLines` laid-out lines, fewer when it has fewer.
    readonly property real linesHeight: {
        if (!area) return 0
        // (What lays the lines out anew: read here so that the value is worked out again.)
        area.contentHeight; area.lineCount; area.width; area.font
        var top = area.topPadding
        var bottom = top
        for (var i = 0; i < maximumLines; ++i) {
            var line = area.positionToRectangle(area.positionAt(0, bottom + 0.5))
            if (line.y + line.height <= bottom + 0.5) break
            bottom = line.y + line.height
        }
        return bottom - top
    }

    implicitHeight: area ? Math.min(area.implicitHeight, linesHeight + areaPadding) : 0
}
