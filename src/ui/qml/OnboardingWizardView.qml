import QtQuick
import QtQuick.Layouts

// The setup wizard: a progress rail of the eight checks, the current page's card with its check
// state and buttons, and the Back / Next footer. Everything shown comes from the controller.
Rectangle {
    id: wizard
    required property QtObject controller
    // The user leaves the finished wizard.
    signal completed()
    color: VelmoraTheme.background

    Component.onCompleted: {
        controller.wizardDidAppear()
        if (controller.currentPage === 9)
            completed()
    }
    Component.onDestruction: controller.wizardWillDisappear()

    component StatusLine: Rectangle {
        id: line
        property string symbol
        property color tint
        property string text
        property bool animated: false
        Layout.fillWidth: true
        implicitHeight: statusRow.implicitHeight + 28
        radius: 10
        color: Qt.rgba(1, 1, 1, 0.03)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.05)
        RowLayout {
            id: statusRow
            anchors.fill: parent
            anchors.margins: 14
            spacing: 10
            SymbolIcon {
                id: statusSymbol
                Layout.alignment: Qt.AlignTop
                symbol: line.symbol
                color: line.tint
                size: 13
                font.weight: Font.Medium
                // The same pulse as the microphone's while it records.
                SequentialAnimation on opacity {
                    running: line.animated
                    loops: Animation.Infinite
                    alwaysRunToEnd: false
                    NumberAnimation { to: 0.35; duration: 500; easing.type: Easing.InOutQuad }
                    NumberAnimation { to: 1.0; duration: 500; easing.type: Easing.InOutQuad }
                    onStopped: statusSymbol.opacity = 1
                }
            }
            Text {
                objectName: line.objectName.length > 0 ? line.objectName + "Text" : ""
                horizontalAlignment: Text.AlignLeft
                Layout.fillWidth: true
                text: line.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Qt.rgba(1, 1, 1, 0.85)
                font.pixelSize: VelmoraTheme.fontBody
            }
        }
    }

    // A page's action button; Back is the same button with a quieter, wider face. Neither changes
    // its fill under the pointer.
    component SecondaryButton: HoverButton {
        id: button
        property string title
        accessibleName: title
        property real labelOpacity: 0.9
        property real horizontalPadding: 16
        property real verticalPadding: 10
        property real fillOpacity: 0.08
        readonly property color color: face.color
        implicitWidth: label.implicitWidth + 2 * horizontalPadding
        implicitHeight: label.implicitHeight + 2 * verticalPadding
        focusRadius: 8
        Rectangle {
            id: face
            anchors.fill: parent
            radius: 8
            color: Qt.rgba(1, 1, 1, button.fillOpacity)
        }
        Text {
            id: label
            objectName: button.objectName.length > 0 ? button.objectName + "Label" : ""
            anchors.centerIn: parent
            text: button.title
            textFormat: Text.PlainText
            color: Qt.rgba(1, 1, 1, button.labelOpacity)
            font.pixelSize: VelmoraTheme.fontBody
            font.weight: Font.Medium
        }
    }

    // In a window too short for all of it, the page keeps its height and scrolls as a whole.
    ScrollsWhole {
        id: scroll
        objectName: "wizardColumnScroll"
        anchors.fill: parent
        wholeHeight: wizardColumn.implicitHeight
    }

    ColumnLayout {
        id: wizardColumn
        parent: scroll.contentItem
        width: scroll.width
        height: scroll.contentHeight
        spacing: 0

        RowLayout {
            objectName: "progressRail"
            Layout.fillWidth: true
            Layout.topMargin: 28
            Layout.leftMargin: 36
            Layout.rightMargin: 36
            spacing: 8
            Repeater {
                model: 8
                Rectangle {
                    required property int index
                    readonly property int page: index + 1
                    // The finished wizard stands at the last segment without filling it.
                    readonly property int railIndex: Math.min(controller.currentPage, 8)
                    Layout.fillWidth: true
                    height: 4
                    radius: 2
                    color: page === controller.currentPage ? VelmoraTheme.primaryButton
                         : page < railIndex ? Qt.rgba(VelmoraTheme.liveAnalysisText.r, VelmoraTheme.liveAnalysisText.g,
                                                      VelmoraTheme.liveAnalysisText.b, 0.6)
                         : Qt.rgba(1, 1, 1, 0.1)
                }
            }
        }

        Item { Layout.fillHeight: true; Layout.minimumHeight: 16 }

        Rectangle {
            objectName: "pageCard"
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: true
            Layout.maximumWidth: 620
            Layout.leftMargin: 36
            Layout.rightMargin: 36
            implicitHeight: card.implicitHeight + 64
            radius: 14
            color: Qt.rgba(30 / 255, 32 / 255, 42 / 255, 1)
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.12)

            ColumnLayout {
                id: card
                anchors.fill: parent
                anchors.margins: 32
                spacing: 20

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
                        text: controller.badgeText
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
                    text: controller.pageTitle
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: VelmoraTheme.textPrimary
                    font.pixelSize: 28
                    font.bold: true
                }
                SpacedLinesText {
                    objectName: "pageBody"
                    horizontalAlignment: Text.AlignLeft
                    Layout.fillWidth: true
                    text: controller.pageBody
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    lineGap: 3
                    color: Qt.rgba(1, 1, 1, 0.78)
                    font.pixelSize: VelmoraTheme.fontBody
                }
                StatusLine {
                    objectName: "welcomeNoticeLine"
                    visible: controller.welcomeNotice !== ""
                    symbol: "info.circle.fill"
                    tint: Qt.rgba(255 / 255, 200 / 255, 80 / 255, 1)
                    text: controller.welcomeNotice
                }
                StatusLine {
                    objectName: "probeLine"
                    visible: controller.probeKind === "probing" || controller.probeKind === "passed"
                    symbol: controller.probeKind === "passed" ? "checkmark.circle.fill" : "arrow.triangle.2.circlepath"
                    tint: controller.probeKind === "passed" ? Qt.rgba(120 / 255, 210 / 255, 170 / 255, 1)
                                                             : Qt.rgba(100 / 255, 150 / 255, 250 / 255, 1)
                    animated: controller.probeKind === "probing"
                    text: controller.probeText
                }
                Rectangle {
                    objectName: "failureLine"
                    visible: controller.probeKind === "failed"
                    Layout.fillWidth: true
                    implicitHeight: failure.implicitHeight + 28
                    radius: 10
                    color: Qt.rgba(50 / 255, 30 / 255, 20 / 255, 0.55)
                    border.width: 1
                    border.color: Qt.rgba(230 / 255, 130 / 255, 90 / 255, 0.25)
                    ColumnLayout {
                        id: failure
                        anchors.fill: parent
                        anchors.margins: 14
                        spacing: 8
                        RowLayout {
                            spacing: 10
                            Layout.fillWidth: true
                            SymbolIcon {
                                Layout.alignment: Qt.AlignTop
                                symbol: "exclamationmark.triangle.fill"
                                color: Qt.rgba(230 / 255, 130 / 255, 90 / 255, 1)
                                size: 13
                                font.weight: Font.Medium
                            }
                            Text {
                                objectName: "probeHeadlineText"
                                horizontalAlignment: Text.AlignLeft
                                Layout.fillWidth: true
                                text: controller.probeHeadline
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                color: VelmoraTheme.textPrimary
                                font.pixelSize: VelmoraTheme.fontBody
                                font.weight: Font.DemiBold
                            }
                        }
                        SpacedLinesText {
                            objectName: "probeDetailText"
                            horizontalAlignment: Text.AlignLeft
                            Layout.fillWidth: true
                            text: controller.probeDetail
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            lineGap: 2
                            color: Qt.rgba(1, 1, 1, 0.72)
                            font.pixelSize: 12
                        }
                    }
                }
                RowLayout {
                    spacing: 10
                    visible: controller.actionButtonTitle !== "" || controller.secondaryButtonTitle !== ""
                    SecondaryButton {
                        objectName: "pageAction"
                        visible: title !== ""
                        title: controller.actionButtonTitle
                        onClicked: controller.runPageAction()
                    }
                    SecondaryButton {
                        objectName: "secondaryAction"
                        visible: title !== ""
                        title: controller.secondaryButtonTitle
                        onClicked: controller.runSecondaryPageAction()
                    }
                }
            }
        }

        RowLayout {
            objectName: "navigationFooter"
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: true
            Layout.maximumWidth: 620
            Layout.leftMargin: 36
            Layout.rightMargin: 36
            Layout.topMargin: 14
            spacing: 12
            SecondaryButton {
                objectName: "backButton"
                visible: controller.canGoBack
                title: qsTr("Back")
                labelOpacity: 0.85
                horizontalPadding: 22
                verticalPadding: 11
                fillOpacity: 0.06
                onClicked: controller.goBack()
            }
            Item { Layout.fillWidth: true }
            HoverButton {
                id: primary
                objectName: "primaryButton"
                accessibleName: controller.primaryButtonTitle
                implicitWidth: Math.max(160, primaryLabel.implicitWidth + 56)
                implicitHeight: primaryLabel.implicitHeight + 24
                focusRadius: 8
                readonly property bool enabledState: controller.canAdvance
                readonly property color color: primaryFace.color
                // A disabled button takes no click (nor hover); only its fill dims, the label stays white.
                enabled: enabledState
                opacity: 1
                onClicked: {
                    if (controller.currentPage === 9)
                        wizard.completed()
                    else
                        controller.advance()
                }
                Rectangle {
                    id: primaryFace
                    anchors.fill: parent
                    radius: 8
                    color: Qt.rgba(VelmoraTheme.primaryButton.r, VelmoraTheme.primaryButton.g, VelmoraTheme.primaryButton.b,
                                   primary.enabledState ? 1 : 0.35)
                }
                Text {
                    id: primaryLabel
                    objectName: "primaryButtonLabel"
                    anchors.centerIn: parent
                    text: controller.primaryButtonTitle
                    textFormat: Text.PlainText
                    color: VelmoraTheme.textPrimary
                    font.pixelSize: VelmoraTheme.fontBody
                    font.weight: Font.DemiBold
                }
            }
        }

        Item { Layout.fillHeight: true; Layout.minimumHeight: 28 }
    }
}
