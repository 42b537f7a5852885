import QtQuick
import QtQuick.Layouts
import QtQuick.Shapes

// The lock shown while the process may not use Accessibility: why the chat is locked, the four
// steps, the button to the system settings and the line that says the window watches for the
// toggle. It has no way to close it; it goes when the gates say the process is trusted.
Rectangle {
    id: gateView
    required property QtObject gates
    color: VelmoraTheme.background

    // A soft light behind the card: from (30, 30, 40) at 0.55 within 80 points of the centre, clear
    // at 480.
    Shape {
        objectName: "gateGlow"
        anchors.fill: parent
        ShapePath {
            strokeColor: "transparent"
            startX: 0
            startY: 0
            fillGradient: RadialGradient {
                centerX: gateView.width / 2
                centerY: gateView.height / 2
                centerRadius: 480
                focalX: centerX
                focalY: centerY
                focalRadius: 80
                GradientStop { position: 0; color: Qt.rgba(30 / 255, 30 / 255, 40 / 255, 0.55) }
                GradientStop { position: 1; color: Qt.rgba(30 / 255, 30 / 255, 40 / 255, 0) }
            }
            PathLine { x: gateView.width; y: 0 }
            PathLine { x: gateView.width; y: gateView.height }
            PathLine { x: 0; y: gateView.height }
            PathLine { x: 0; y: 0 }
        }
    }

    // In a window too short for the card and its margins, the card keeps them and scrolls.
    ScrollsWhole {
        id: scroll
        objectName: "accessibilityScroll"
        anchors.fill: parent
        wholeHeight: card.height + 80
    }

    Rectangle {
        id: card
        objectName: "accessibilityCard"
        parent: scroll.contentItem
        anchors.centerIn: parent
        width: Math.min(520, gateView.width - 80)
        height: cardColumn.implicitHeight + 80
        radius: 16
        color: VelmoraTheme.surface
        border.color: VelmoraTheme.surfaceBorder

        ColumnLayout {
            id: cardColumn
            anchors.fill: parent
            anchors.leftMargin: 36
            anchors.rightMargin: 36
            anchors.topMargin: 40
            anchors.bottomMargin: 40
            spacing: 24

            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: pill.implicitWidth + 24
                implicitHeight: pill.implicitHeight + 12
                radius: height / 2
                color: Qt.rgba(1, 80 / 255, 80 / 255, 0.12)
                RowLayout {
                    id: pill
                    anchors.centerIn: parent
                    spacing: 8
                    GlowDot {
                        objectName: "statusDot"
                        color: Qt.rgba(1, 80 / 255, 80 / 255, 1)
                        diameter: 7
                        glow: 4
                        glowOpacity: 0.7
                    }
                    Text {
                        text: "ACCESSIBILITY \u00B7 REQUIRED"
                        font.family: "monospace"
                        font.pixelSize: 10
                        font.weight: Font.DemiBold
                        font.letterSpacing: 1.2
                        color: Qt.rgba(1, 130 / 255, 130 / 255, 1)
                    }
                }
            }
            Text {
                objectName: "gateTitle"
                Layout.fillWidth: true
                text: "Velmora can't reach Logic yet"
                color: "white"
                font.pixelSize: 26
                font.bold: true
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
            Text {
                Layout.fillWidth: true
                Layout.maximumWidth: 420
                Layout.alignment: Qt.AlignHCenter
                text: "Velmora reads your tracks and drives plugins through macOS Accessibility. Without that permission nothing Velmora does in Logic can work, so the chat is locked until you grant it."
                color: VelmoraTheme.textSecondary
                font.pixelSize: 13
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.maximumWidth: 420
                Layout.alignment: Qt.AlignHCenter
                implicitHeight: steps.implicitHeight + 24
                radius: 10
                color: Qt.rgba(1, 1, 1, 0.03)
                border.color: Qt.rgba(1, 1, 1, 0.04)
                ColumnLayout {
                    id: steps
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 16
                    anchors.topMargin: 12
                    anchors.bottomMargin: 12
                    spacing: 10
                    Repeater {
                        // Our own step texts; the bold runs are written as styled text here.
                        model: [
                            ["01", "Click the button below. It opens Privacy &amp; Security \u2192 Accessibility."],
                            ["02", "Toggle <b>Velmora</b> ON. macOS will ask for your password."],
                            ["03", "Switch back here. The chat unlocks automatically."],
                            ["04", "<b>If Logic was already open, quit and reopen it.</b> macOS only applies this permission when an app launches, so Logic won't accept commands from Velmora until you relaunch it."]
                        ]
                        delegate: RowLayout {
                            required property var modelData
                            Layout.fillWidth: true
                            spacing: 12
                            Text {
                                objectName: "stepNumber"
                                horizontalAlignment: Text.AlignLeft
                                Layout.preferredWidth: 22
                                Layout.alignment: Qt.AlignTop
                                Layout.topMargin: 1
                                text: modelData[0]
                                font.family: "monospace"
                                font.pixelSize: 10
                                font.weight: Font.DemiBold
                                font.letterSpacing: 1.0
                                color: VelmoraTheme.liveAnalysisText
                            }
                            Text {
                                objectName: "stepText"
                                horizontalAlignment: Text.AlignLeft
                                Layout.fillWidth: true
                                textFormat: Text.StyledText
                                text: modelData[1]
                                font.pixelSize: 12
                                color: Qt.rgba(1, 1, 1, 0.78)
                                wrapMode: Text.Wrap
                            }
                        }
                    }
                }
            }
            HoverButton {
                objectName: "openAccessibilitySettings"
                accessibleName: buttonLabel.text
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: Math.max(280, buttonLabel.implicitWidth + 44)
                implicitHeight: buttonLabel.implicitHeight + 24
                focusRadius: 8
                onClicked: gateView.gates.openAccessibilitySettings()
                Rectangle {
                    anchors.fill: parent
                    radius: 8
                    color: VelmoraTheme.primaryButton
                }
                Text {
                    id: buttonLabel
                    anchors.centerIn: parent
                    text: "Open Accessibility Settings"
                    color: "white"
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                }
            }
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 4
                spacing: 8
                Rectangle {
                    width: 6; height: 6; radius: 3
                    color: VelmoraTheme.liveAnalysisText
                    SequentialAnimation on opacity {
                        loops: Animation.Infinite
                        NumberAnimation { from: 0.35; to: 1.0; duration: 1000; easing.type: Easing.InOutQuad }
                        NumberAnimation { from: 1.0; to: 0.35; duration: 1000; easing.type: Easing.InOutQuad }
                    }
                }
                Text {
                    text: "Watching for the toggle. Switching back will unlock instantly"
                    color: VelmoraTheme.textTertiary
                    font.pixelSize: 11
                }
            }
        }
    }
}
