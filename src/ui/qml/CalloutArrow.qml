import QtQuick
import QtQuick.Shapes
import Velmora.Setup

// A tinted arrow laid over a tutorial picture, from `from` (the tail) to `to` (the tip) in the
// coordinates of the item it lies over. It takes no pointer events.
Item {
    id: arrow
    property point from
    property point to
    // Shared callout colour for arrows and label titles.
    readonly property color tint: Qt.rgba(255 / 255, 200 / 255, 80 / 255, 1)
    readonly property var head: Tutorial.arrowHead(from, to)

    anchors.fill: parent
    enabled: false

    component ArrowPath: ShapePath {
        fillColor: "transparent"
        capStyle: ShapePath.RoundCap
        joinStyle: ShapePath.RoundJoin
        miterLimit: 10
        startX: arrow.from.x
        startY: arrow.from.y
        PathLine { x: arrow.to.x; y: arrow.to.y }
        PathMove { x: arrow.head[0]; y: arrow.head[1] }
        PathLine { x: arrow.to.x; y: arrow.to.y }
        PathLine { x: arrow.head[2]; y: arrow.head[3] }
    }

    Shape {
        objectName: "calloutArrow"
        anchors.fill: parent
        antialiasing: true
        // A shadow of black at 0.6 spread 2 points around the stroke, with no offset, keeps the
        // arrow readable on any picture: three widening strokes whose opacities add up to 0.6 under
        // the line and fade out towards its 2-point edge.
        ArrowPath { strokeColor: Qt.rgba(0, 0, 0, 0.15); strokeWidth: 2.5 + 4 }
        ArrowPath { strokeColor: Qt.rgba(0, 0, 0, 0.2); strokeWidth: 2.5 + 2.5 }
        ArrowPath { strokeColor: Qt.rgba(0, 0, 0, 0.4); strokeWidth: 2.5 + 1 }
        ArrowPath { strokeColor: arrow.tint; strokeWidth: 2.5 }
    }
}
