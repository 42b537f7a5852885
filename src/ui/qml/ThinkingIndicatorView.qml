import QtQuick

// The transcript's thinking row: a small assistant-coloured pill whose three dots pulse one after
// the other, offset by 0.15 s, from the moment the row is first shown.
Rectangle {
    id: indicator
    property bool animating: false

    implicitWidth: dots.implicitWidth + 28
    implicitHeight: dots.implicitHeight + 20
    radius: 12
    color: VelmoraTheme.assistantBubble

    Row {
        id: dots
        anchors.centerIn: parent
        spacing: 4
        Repeater {
            model: 3
            delegate: Rectangle {
                id: dot
                required property int index
                width: 5
                height: 5
                radius: 2.5
                color: VelmoraTheme.textSecondary
                opacity: 0.3
                SequentialAnimation on opacity {
                    running: indicator.animating
                    loops: Animation.Infinite
                    PauseAnimation { duration: dot.index * 150 }
                    SequentialAnimation {
                        loops: Animation.Infinite
                        NumberAnimation { from: 0.3; to: 1.0; duration: 500; easing.type: Easing.InOutQuad }
                        NumberAnimation { from: 1.0; to: 0.3; duration: 500; easing.type: Easing.InOutQuad }
                    }
                }
            }
        }
    }
    Component.onCompleted: animating = true
}
