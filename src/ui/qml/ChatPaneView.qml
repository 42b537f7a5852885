import QtQuick
import QtQuick.Layouts
import Velmora.Chat

// The chat pane: the song brief's strip (a click opens its editor), the transcript's place, then the
// version banners above the composer's place.
// The transcript, quick replies, capture chip and composer are the chat views' own and fill
// their places here.
Rectangle {
    id: pane
    required property QtObject model
    required property QtObject logicVersion
    // The chat view model: the transcript and the composer stand on it; without it, placeholders.
    property QtObject chat: null
    // The microphone's dictation, handed to the composer; none without it.
    property QtObject dictation: null
    // The song brief strip was clicked: the window opens the brief's editor.
    signal songBriefRequested()
    color: VelmoraTheme.background

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            id: briefStrip
            objectName: "songBriefStrip"
            readonly property string shownText: pane.chat !== null ? ChatText.briefStripText(pane.chat.songBrief) : ""
            visible: shownText.length > 0
            Layout.fillWidth: true
            Layout.preferredHeight: visible ? briefRow.implicitHeight + 8 : 0
            color: briefArea.containsMouse ? Qt.rgba(1, 1, 1, 0.03) : "transparent"
            RowLayout {
                id: briefRow
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                spacing: 6
                SymbolIcon {
                    symbol: "music.note"
                    size: 10
                    color: Qt.rgba(1, 1, 1, briefArea.containsMouse ? 0.5 : 0.3)
                }
                Text {
                    objectName: "songBriefStripText"
                    Layout.fillWidth: true
                    textFormat: Text.PlainText
                    text: briefStrip.shownText
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    color: Qt.rgba(1, 1, 1, briefArea.containsMouse ? 0.5 : 0.3)
                    font.pixelSize: 11
                }
            }
            MouseArea {
                id: briefArea
                anchors.fill: parent
                hoverEnabled: true
                onClicked: pane.songBriefRequested()
            }
        }

        Item {
            objectName: "transcriptPlace"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: 8
            Layout.rightMargin: 8
            Loader {
                anchors.fill: parent
                active: pane.chat !== null
                sourceComponent: TranscriptView {
                    objectName: "transcript"
                    viewModel: pane.chat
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

        ColumnLayout {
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
                    Layout.fillWidth: true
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

        Item {
            objectName: "composerPlace"
            Layout.fillWidth: true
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
                    onSendRequested: {
                        pane.chat.sendMessage(composer.messageText)
                        composer.messageText = ""
                    }
                }
            }
        }
    }
}
