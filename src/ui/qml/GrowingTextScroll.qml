import QtQuick
import QtQuick.Controls

// Holds one text area that grows with its text from one line up to `maximumLines` lines; past them
// the area scrolls inside this box and keeps its caret in view.
ScrollView {
    id: scroll
    property int maximumLines: 6
    readonly property Item area: contentChildren.length > 0 ? contentChildren[0] : null
    readonly property real areaPadding: area ? area.topPadding + area.bottomPadding : 0

    implicitHeight: area ? Math.min(area.implicitHeight, metrics.lineSpacing * maximumLines + areaPadding) : 0

    FontMetrics {
        id: metrics
        font: scroll.area ? scroll.area.font : Qt.application.font
    }
}
