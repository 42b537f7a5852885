import QtQuick

// A filled dot with a soft glow of its own colour around it, with no offset. Qt here has no blur, so
// the glow is three widening rings whose opacities add up towards the dot and fade out at `glow`
// points from its edge.
Item {
    id: dot
    property color color: "white"
    property real diameter: 12
    property real glow: 6
    property real glowOpacity: 1
    implicitWidth: diameter
    implicitHeight: diameter

    Repeater {
        model: [{ "spread": 1.0, "alpha": 0.12 }, { "spread": 0.66, "alpha": 0.18 }, { "spread": 0.33, "alpha": 0.3 }]
        Rectangle {
            required property var modelData
            anchors.centerIn: parent
            width: dot.diameter + 2 * dot.glow * modelData.spread
            height: width
            radius: width / 2
            color: Qt.rgba(dot.color.r, dot.color.g, dot.color.b, dot.color.a * dot.glowOpacity * modelData.alpha)
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: dot.color
    }
}
