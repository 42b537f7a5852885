import QtQuick
import QtQuick.Layouts
import Velmora.Chat

// The chat pane: the song brief's strip (a click opens its editor), the transcript (a fresh one for
// each thread), the version banners, the quick replies, the capture chip and the composer. The
// composer's text belongs to the window, so it outlives the pane; the composer's actions go to the
// chat view model.
Rectangle {
    id: pane
    required property QtObject model
    required property QtObject logicVersion
    // The chat view model: the transcript and the composer stand on it; without it, placeholders.
    property QtObject chat: null
    // The composer's text, kept by the window: the host follows the composer and the composer the host.
    property string messageText: ""
    // The microphone's dictation, handed to the composer; none without it.
    property QtObject dictation: null
    // The song brief strip was clicked: the window opens the brief's editor.
    signal songBriefRequested()
    // A chat sent from a box that had the keyboard: the composer takes it over, and tells so.
    property bool keyboardFromSend: false
    signal keyboardFromSendTaken()
    color: VelmoraTheme.background

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        HoverButton {
            id: briefStrip
            objectName: "songBriefStrip"
            accessibleName: briefStrip.shownText
            readonly property string shownText: pane.chat !== null ? ChatText.briefStripText(pane.chat.songBrief) : ""
            visible: shownText.length > 0
            Layout.fillWidth: true
            Layout.preferredHeight: visible ? briefRow.implicitHeight + 8 : 0
            implicitWidth: 0
            focusSpread: 0
            onClicked: pane.songBriefRequested()
            Rectangle {
                anchors.fill: parent
                color: briefStrip.isHovered ? Qt.rgba(1, 1, 1, 0.03) : "transparent"
            }
            RowLayout {
                id: briefRow
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                spacing: 6
                SymbolIcon {
                    symbol: "music.note"
                    size: 10
                    color: Qt.rgba(1, 1, 1, briefStrip.isHovered ? 0.5 : 0.3)
                }
                Text {
                    objectName: "songBriefStripText"
                    horizontalAlignment: Text.AlignLeft
                    Layout.fillWidth: true
                    textFormat: Text.PlainText
                    text: briefStrip.shownText
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    color: Qt.rgba(1, 1, 1, briefStrip.isHovered ? 0.5 : 0.3)
                    font.pixelSize: 11
                }
            }
        }

        Item {
            objectName: "transcriptPlace"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: 8
            Layout.rightMargin: 8
            // One transcript per thread: a switch of thread builds a new one, scrolled by its own rules.
            Repeater {
                model: pane.chat !== null ? [pane.chat.currentThreadID] : []
                delegate: TranscriptView {
                    objectName: "transcript"
                    width: parent ? parent.width : 0
                    height: parent ? parent.height : 0
                    viewModel: pane.chat
                    onOpenAddressRequested: (address) => pane.chat.openWebAddress(address)
                }
            }
            Text {
                anchors.centerIn: parent
                visible: pane.chat === null
                text: "The conversation appears here."
                color: VelmoraTheme.textTertiary
                font.pixelSize: 12
            }
        }

        // A column, not a layout, as on the song page: a new list of banners deletes the rows, and a
        // layout would still place them if the window were resized before the next frame.
        Column {
            id: bannerRows
            objectName: "versionBannerRows"
            Layout.fillWidth: true
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            Layout.topMargin: pane.model.versionBanners.length > 0 ? 4 : 0
            visible: pane.model.versionBanners.length > 0
            spacing: 4
            Repeater {
                model: pane.model.versionBanners
                delegate: VersionBannerRow {
                    required property var modelData
                    width: bannerRows.width
                    row: modelData
                    onActionTriggered: pane.model.performBannerAction(modelData.kind)
                    onDismissed: pane.model.dismissBanner(modelData.kind)
                }
            }
        }

        LogicVersionBanner {
            objectName: "logicVersionBanner"
            Layout.fillWidth: true
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            Layout.topMargin: visible ? 2 : 0
            bannerState: pane.logicVersion
        }

        Loader {
            objectName: "quickRepliesPlace"
            Layout.fillWidth: true
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            Layout.topMargin: item && item.visible ? 4 : 0
            Layout.preferredHeight: item ? item.implicitHeight : 0
            active: pane.chat !== null
            sourceComponent: QuickReplyRow {
                objectName: "quickReplies"
                options: pane.chat.latestOptions
                chatLanguage: pane.chat.chatLanguage
                onTapped: (label) => pane.chat.sendMessage(label)
                onDismissed: pane.chat.dismissLatestOptions()
                onOpenAddressRequested: (address) => pane.chat.openWebAddress(address)
            }
        }

        Loader {
            objectName: "captureChipPlace"
            Layout.fillWidth: true
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            Layout.topMargin: item && item.visible ? 4 : 0
            Layout.preferredHeight: item ? item.implicitHeight : 0
            active: pane.chat !== null
            sourceComponent: PassiveCaptureChip {
                objectName: "passiveCaptureChip"
                viewModel: pane.chat
            }
        }

        Item {
            objectName: "composerPlace"
            Layout.fillWidth: true
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            Layout.topMargin: 6
            Layout.bottomMargin: 10
            Layout.preferredHeight: composerLoader.item ? composerLoader.item.implicitHeight : 64
            Loader {
                id: composerLoader
                anchors.fill: parent
                active: pane.chat !== null
                sourceComponent: MessageInputView {
                    id: composer
                    objectName: "composer"
                    isBusy: pane.chat.isBusy
                    dictation: pane.dictation
                    chatLanguage: pane.chat.chatLanguage
                    pendingCaptureCount: pane.chat.pendingCaptureCount
                    chatMode: pane.chat.chatMode
                    keyboardFromSend: pane.keyboardFromSend
                    onKeyboardFromSendTaken: pane.keyboardFromSendTaken()
                    Binding {
                        target: composer
                        property: "messageText"
                        value: pane.messageText
                    }
                    onMessageTextChanged: if (pane.messageText !== messageText) pane.messageText = messageText
                    // The text is taken and the box emptied before the model hears it.
                    onSendRequested: {
                        const text = pane.messageText
                        pane.messageText = ""
                        pane.chat.sendMessage(text)
                    }
                    onImageDropped: (data, fileExtension) => pane.chat.acceptDroppedImage(data, fileExtension)
                    onImageRefused: (reason) => pane.chat.reportDropFailure(reason)
                    onClearCapturesRequested: pane.chat.clearPendingCaptures()
                    onCancelTurnRequested: pane.chat.postCancelTurn()
                    onChatModeChosen: (mode) => pane.chat.chatMode = mode
                    // Whoever posted the stop (this button or the input shield's Escape), the model
                    // marks itself stopping and the composer says so.
                    Connections {
                        target: pane.chat
                        function onIsStoppingChanged() {
                            if (pane.chat.isStopping) composer.turnCancelNotified()
                        }
                    }
                    Component.onCompleted: if (pane.chat.isStopping) composer.turnCancelNotified()
                }
            }
        }
    }
}
