import QtQuick

// A text with a fixed gap of `lineGap` points between its lines, added to the font's own line height.
// Each line is laid out with the gap under it; the last line's is taken off again, so the gap sits
// only between lines.
Text {
    id: spaced
    property real lineGap: 0
    lineHeightMode: Text.FixedHeight
    lineHeight: metrics.height + lineGap
    bottomPadding: -lineGap
    FontMetrics {
        id: metrics
        font: spaced.font
    }
}
