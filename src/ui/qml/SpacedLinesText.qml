import QtQuick

// A text with a fixed gap of `lineGap` points between its lines, added to the font's own line height.
Text {
    id: spaced
    property real lineGap: 0
    lineHeightMode: Text.FixedHeight
    lineHeight: metrics.height + lineGap
    FontMetrics {
        id: metrics
        font: spaced.font
    }
}
