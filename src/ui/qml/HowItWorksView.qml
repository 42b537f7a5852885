import QtQuick
import QtQuick.Layouts
import Velmora
import Velmora.Setup

// Four-page tutorial, shown full-window after first setup (Next is held back 4 s per page) or from
// Help (no delay). Owns a fresh HowItWorksTutorial per instance, so it always opens on page one;
// the caller defines `arrange` and `done`.
Rectangle {
    id: view
    property bool paced: true
    signal arrange
    signal done

    // How much of the locked Next button's fill is drawn; swept from 0 to 1 during a hold.
    property real holdProgress: 0

    color: VelmoraTheme.background

    HowItWorksTutorial {
        id: tutorial
        objectName: "tutorial"
        paced: view.paced
        onDone: view.done()
        onArrangeRequested: view.arrange()
        onHoldStarted: {
            sweep.stop()
            holdTimer.stop()
            view.holdProgress = 0
            if (!tutorial.unlocked) {
                holdTimer.run = tutorial.holdRun
                sweep.start()
                holdTimer.start()
            }
        }
    }
    NumberAnimation {
        id: sweep
        target: view
        property: "holdProgress"
        from: 0
        to: 1
        duration: tutorial.holdMilliseconds
        easing.type: Easing.Linear
    }
    Timer {
        id: holdTimer
        property int run: 0
        interval: tutorial.holdMilliseconds
        onTriggered: tutorial.holdFinished(run)
    }
    Component.onCompleted: tutorial.appeared()

    readonly property color cardColor: Qt.rgba(30 / 255, 32 / 255, 42 / 255, 1)
    readonly property color calloutTint: Qt.rgba(255 / 255, 200 / 255, 80 / 255, 1)

    component Chip: Rectangle {
        property string text
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.preferredWidth: 1
        implicitHeight: chipText.implicitHeight + 20
        radius: 14
        color: VelmoraTheme.userBubble
        Text {
            id: chipText
            objectName: "chipText"
            horizontalAlignment: Text.AlignLeft
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.leftMargin: 14
            anchors.rightMargin: 14
            anchors.topMargin: 10
            text: parent.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: "white"
            font.pixelSize: 13
            font.weight: Font.Medium
        }
    }

    component CalloutLabel: ColumnLayout {
        property string title
        property string detail
        spacing: 4
        Text {
            objectName: "calloutTitle"
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
            text: parent.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: view.calloutTint
            font.pixelSize: 13
            font.weight: Font.DemiBold
        }
        Text {
            objectName: "calloutDetail"
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
            text: parent.detail
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Qt.rgba(1, 1, 1, 0.7)
            font.pixelSize: 12
        }
    }

    component HandsRow: Rectangle {
        property string symbol
        property string text
        property bool good
        Layout.fillWidth: true
        implicitHeight: handsContent.implicitHeight + 24
        radius: 10
        color: Qt.rgba(1, 1, 1, 0.03)
        RowLayout {
            id: handsContent
            anchors.fill: parent
            anchors.margins: 12
            spacing: 10
            SymbolIcon {
                Layout.alignment: Qt.AlignTop
                symbol: parent.parent.symbol
                size: 13
                font.weight: Font.Medium
                color: parent.parent.good ? VelmoraTheme.liveAnalysisText : Qt.rgba(1, 1, 1, 0.45)
            }
            Text {
                objectName: "handsText"
                horizontalAlignment: Text.AlignLeft
                Layout.fillWidth: true
                text: parent.parent.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Qt.rgba(1, 1, 1, 0.88)
                font.pixelSize: 13
            }
        }
    }

    component ExampleAsks: GridLayout {
        columns: 2
        columnSpacing: 14
        rowSpacing: 10
        Chip { text: "Make the lead vocal sit like a Kestrelle record." }
        Chip { text: "This guitar sounds flat. Can you tell me why?" }
        Chip { text: "Make my guitar sound like early lunaveil." }
        Chip { text: "Why does the bass get lost in the chorus?" }
    }

    component StripShot: RowLayout {
        spacing: 0
        Item {
            Layout.alignment: Qt.AlignTop
            implicitWidth: 214
            implicitHeight: 349
            TutorialImage {
                objectName: "stripPicture"
                anchors.fill: parent
                name: "tutorial-strip"
            }
            CalloutArrow { from: Qt.point(238, 172); to: Qt.point(204, 172) }
            CalloutArrow { from: Qt.point(238, 308); to: Qt.point(86, 308) }
        }
        Item {
            Layout.alignment: Qt.AlignTop
            Layout.fillWidth: true
            implicitHeight: 349
            Repeater {
                model: [
                    { title: "On the output", detail: "Setup put it here so it can hear the whole mix.", y: 172 },
                    { title: "On the track you asked about",
                      detail: "Velmora puts itself here when it starts work on a track.", y: 308 }
                ]
                Item {
                    required property var modelData
                    x: 32
                    y: modelData.y - 48
                    width: parent.width - 32
                    height: 96
                    CalloutLabel {
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width
                        title: parent.modelData.title
                        detail: parent.modelData.detail
                    }
                }
            }
        }
    }

    component HandsList: ColumnLayout {
        spacing: 10
        HandsRow { symbol: "checkmark.circle.fill"; good: true; text: "It works best on one track or one problem at a time." }
        HandsRow { symbol: "checkmark.circle.fill"; good: true; text: "It can help you find what is wrong, then fix it with you." }
        HandsRow { symbol: "xmark.circle.fill"; good: false; text: "It does not mix a whole song by itself." }
        HandsRow { symbol: "xmark.circle.fill"; good: false; text: "It never generates music. It only works on what you recorded." }
    }

    component SideBySideShots: ColumnLayout {
        id: shots
        spacing: 14
        GridLayout {
            objectName: "sideBySideShots"
            // Side by side when the 618 points fit, else one above the other.
            columns: shots.width >= 618 ? 2 : 1
            columnSpacing: 16
            rowSpacing: 14
            Rectangle {
                Layout.alignment: Qt.AlignTop
                implicitWidth: 356
                implicitHeight: 230
                radius: 8
                color: "transparent"
                TutorialImage {
                    anchors.fill: parent
                    name: "tutorial-side"
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 8
                    color: "transparent"
                    border.width: 1
                    border.color: Qt.rgba(1, 1, 1, 0.12)
                }
            }
            ColumnLayout {
                Layout.alignment: Qt.AlignTop
                spacing: 8
                Item {
                    implicitWidth: 246
                    implicitHeight: 200
                    TutorialImage {
                        anchors.fill: parent
                        name: "tutorial-menu"
                    }
                    CalloutArrow { from: Qt.point(228, 126); to: Qt.point(203, 153) }
                }
                Text {
                    objectName: "menuCaption"
                    horizontalAlignment: Text.AlignLeft
                    Layout.preferredWidth: 246
                    text: qsTr("Any time: Window menu, Arrange Logic and Velmora Side by Side.")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Qt.rgba(1, 1, 1, 0.6)
                    font.pixelSize: 11
                }
            }
        }
        HoverButton {
            id: arrangeButton
            objectName: "arrangeButton"
            accessibleName: arrangeLabel.text
            readonly property bool enabledState: !tutorial.arranged
            implicitWidth: arrangeLabel.implicitWidth + 32
            implicitHeight: arrangeLabel.implicitHeight + 20
            enabled: enabledState
            focusRadius: 8
            onClicked: tutorial.arrange()
            Rectangle {
                anchors.fill: parent
                radius: 8
                color: Qt.rgba(1, 1, 1, 0.08)
            }
            Text {
                id: arrangeLabel
                objectName: "arrangeLabel"
                anchors.centerIn: parent
                text: tutorial.arranged ? qsTr("Arranged") : qsTr("Arrange now")
                textFormat: Text.PlainText
                color: Qt.rgba(1, 1, 1, 0.9)
                font.pixelSize: 13
                font.weight: Font.Medium
            }
        }
    }

    // In a window too short for all of it, the page keeps its height and scrolls as a whole.
    ScrollsWhole {
        id: scroll
        objectName: "tutorialColumnScroll"
        anchors.fill: parent
        wholeHeight: tutorialColumn.implicitHeight
    }

    ColumnLayout {
        id: tutorialColumn
        parent: scroll.contentItem
        width: scroll.width
        height: scroll.contentHeight
        spacing: 0

        RowLayout {
            objectName: "rail"
            Layout.fillWidth: true
            Layout.topMargin: 28
            Layout.leftMargin: 36
            Layout.rightMargin: 36
            spacing: 8
            Repeater {
                model: tutorial.pageCount
                Rectangle {
                    required property int index
                    Layout.fillWidth: true
                    height: 4
                    radius: 2
                    color: index === tutorial.page ? VelmoraTheme.primaryButton
                         : index < tutorial.page ? Qt.rgba(VelmoraTheme.liveAnalysisText.r, VelmoraTheme.liveAnalysisText.g,
                                                           VelmoraTheme.liveAnalysisText.b, 0.6)
                         : Qt.rgba(1, 1, 1, 0.1)
                }
            }
        }

        Item { Layout.fillHeight: true; Layout.minimumHeight: 16 }

        Rectangle {
            objectName: "card"
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: true
            Layout.maximumWidth: 700
            Layout.leftMargin: 36
            Layout.rightMargin: 36
            implicitHeight: card.implicitHeight + 64
            radius: 14
            color: view.cardColor
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.12)

            ColumnLayout {
                id: card
                anchors.fill: parent
                anchors.margins: 32
                spacing: 18

                Rectangle {
                    implicitWidth: badge.implicitWidth + 20
                    implicitHeight: badge.implicitHeight + 8
                    radius: height / 2
                    color: Qt.rgba(VelmoraTheme.liveAnalysisText.r, VelmoraTheme.liveAnalysisText.g,
                                   VelmoraTheme.liveAnalysisText.b, 0.12)
                    Text {
                        id: badge
                        objectName: "badge"
                        anchors.centerIn: parent
                        text: tutorial.badge
                        textFormat: Text.PlainText
                        color: VelmoraTheme.liveAnalysisText
                        font.pixelSize: 10
                        font.weight: Font.DemiBold
                        font.family: "monospace"
                        font.letterSpacing: 1.3
                    }
                }
                Text {
                    objectName: "title"
                    horizontalAlignment: Text.AlignLeft
                    Layout.fillWidth: true
                    text: tutorial.title
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: "white"
                    font.pixelSize: 26
                    font.bold: true
                }
                SpacedLinesText {
                    objectName: "body"
                    horizontalAlignment: Text.AlignLeft
                    Layout.fillWidth: true
                    text: tutorial.body
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    lineGap: 3
                    color: Qt.rgba(1, 1, 1, 0.8)
                    font.pixelSize: 14
                }
                Loader {
                    objectName: "illustration"
                    Layout.fillWidth: true
                    sourceComponent: [exampleAsks, stripShot, handsList, sideBySideShots][tutorial.page]
                }
            }
        }

        RowLayout {
            objectName: "footer"
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: true
            Layout.maximumWidth: 700
            Layout.leftMargin: 36
            Layout.rightMargin: 36
            Layout.topMargin: 14
            spacing: 12
            HoverButton {
                objectName: "backButton"
                accessibleName: backLabel.text
                visible: tutorial.canGoBack
                implicitWidth: backLabel.implicitWidth + 44
                implicitHeight: backLabel.implicitHeight + 22
                focusRadius: 8
                onClicked: tutorial.back()
                Rectangle {
                    anchors.fill: parent
                    radius: 8
                    color: Qt.rgba(1, 1, 1, 0.06)
                }
                Text {
                    id: backLabel
                    anchors.centerIn: parent
                    text: qsTr("Back")
                    textFormat: Text.PlainText
                    color: Qt.rgba(1, 1, 1, 0.85)
                    font.pixelSize: 13
                    font.weight: Font.Medium
                }
            }
            Item { Layout.fillWidth: true }
            HoverButton {
                id: primary
                objectName: "primaryButton"
                accessibleName: primaryLabel.text
                readonly property bool enabledState: tutorial.unlocked
                implicitWidth: Math.max(160, primaryLabel.implicitWidth + 56)
                implicitHeight: primaryLabel.implicitHeight + 24
                // Locked, the label dims and the fill grows; the button keeps its opacity.
                enabled: enabledState
                opacity: 1
                focusRadius: 8
                onClicked: tutorial.primary()
                Rectangle {
                    anchors.fill: parent
                    radius: 8
                    clip: true
                    color: Qt.rgba(VelmoraTheme.primaryButton.r, VelmoraTheme.primaryButton.g, VelmoraTheme.primaryButton.b, 0.3)
                    // The fill grows from the leading edge; only the button's own rounded corners round
                    // it, so its growing edge stays straight.
                    Item {
                        objectName: "primaryFill"
                        anchors.left: parent.left
                        anchors.top: parent.top
                        anchors.bottom: parent.bottom
                        width: primary.enabledState ? primary.width : primary.width * view.holdProgress
                        clip: true
                        Rectangle {
                            width: primary.width
                            height: primary.height
                            radius: 8
                            color: VelmoraTheme.primaryButton
                        }
                    }
                    Text {
                        id: primaryLabel
                        objectName: "primaryLabel"
                        anchors.centerIn: parent
                        text: tutorial.primaryTitle === "Next" ? qsTr("Next") : qsTr("Start mixing")
                        textFormat: Text.PlainText
                        color: Qt.rgba(1, 1, 1, primary.enabledState ? 1 : 0.6)
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                    }
                }
            }
        }

        Item { Layout.fillHeight: true; Layout.minimumHeight: 28 }
    }

    Component { id: exampleAsks; ExampleAsks {} }
    Component { id: stripShot; StripShot {} }
    Component { id: handsList; HandsList {} }
    Component { id: sideBySideShots; SideBySideShots {} }
}
