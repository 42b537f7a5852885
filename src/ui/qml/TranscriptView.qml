import QtQuick
import Qt.labs.qmlmodels
import Velmora.Chat

// The scrolling conversation of the chat pane: the AI disclosure, one row per transcript item
// chosen by its kind (message bubble, tool-call group, thinking dots), the reply being revealed and
// a bottom anchor. Rows are built only while visible. It follows the newest content until the user
// scrolls up with the wheel, and follows again once the bottom is back in view or a message is sent.
//
// `viewModel` provides: transcriptItems (a list model with the roles kind, rowId, role, content,
// captureNote, hasCaptureNote, plan, awaitingPlanAnswer, toolCalls), streamingText, isStreaming,
// sentMessageCount, chatLanguage, sendMessage(text) and reportMessage(rowId).
Rectangle {
    id: transcript
    required property QtObject viewModel
    // Presentation state: automatic scrolling is off while true.
    property bool userScrolledUp: false
    readonly property bool bottomOnScreen: list.contentY + list.height >= list.originY + list.contentHeight - 40
    readonly property alias list: list
    signal openAddressRequested(string address)

    color: VelmoraTheme.background

    function scrollToBottom() { list.positionViewAtEnd() }
    function answerPlan(yes) {
        viewModel.sendMessage(ChatText.string(viewModel.chatLanguage, yes ? "yesDoIt" : "no"))
    }

    onBottomOnScreenChanged: if (bottomOnScreen) userScrolledUp = false

    TranscriptRowFilter {
        id: rows
        sourceModel: transcript.viewModel.transcriptItems
        streaming: transcript.viewModel.isStreaming
    }

    Connections {
        target: transcript.viewModel
        function onStreamingTextChanged() { if (!transcript.userScrolledUp) Qt.callLater(transcript.scrollToBottom) }
        function onIsStreamingChanged() { if (!transcript.userScrolledUp) Qt.callLater(transcript.scrollToBottom) }
        function onSentMessageCountChanged() {
            transcript.userScrolledUp = false
            Qt.callLater(transcript.scrollToBottom)
        }
    }

    ListView {
        id: list
        objectName: "transcriptList"
        anchors.fill: parent
        clip: true
        spacing: 6
        topMargin: 10
        bottomMargin: 10
        boundsBehavior: Flickable.StopAtBounds
        model: rows
        cacheBuffer: 400
        onCountChanged: if (!transcript.userScrolledUp) Qt.callLater(transcript.scrollToBottom)

        header: Item {
            width: ListView.view.width
            height: disclosure.implicitHeight + 6 + 6
            Text {
                id: disclosure
                objectName: "aiDisclosure"
                y: 4
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                textFormat: Text.PlainText
                text: ChatText.string(transcript.viewModel.chatLanguage, "aiDisclosure")
                font.pixelSize: 10
                color: VelmoraTheme.textSecondary
            }
        }

        delegate: DelegateChooser {
            role: "kind"
            DelegateChoice {
                roleValue: "message"
                delegate: MessageBubbleView {
                    required property string rowId
                    required property string content
                    required property bool awaitingPlanAnswer
                    required role
                    required plan
                    required captureNote
                    required hasCaptureNote
                    x: 8
                    width: ListView.view.width - 16
                    text: content
                    canReport: role === "assistant"
                    allowsPlan: role === "assistant"
                    canAnswerPlan: awaitingPlanAnswer
                    chatLanguage: transcript.viewModel.chatLanguage
                    scrollTarget: list
                    onReportRequested: transcript.viewModel.reportMessage(rowId)
                    onPlanAnswered: (yes) => transcript.answerPlan(yes)
                    onOpenAddressRequested: (address) => transcript.openAddressRequested(address)
                }
            }
            DelegateChoice {
                roleValue: "toolCallGroup"
                delegate: ToolCallGroupView {
                    required toolCalls
                    x: 8
                    width: ListView.view.width - 16
                }
            }
            DelegateChoice {
                roleValue: "thinking"
                delegate: Item {
                    objectName: "thinkingRow"
                    x: 8
                    width: ListView.view.width - 16
                    height: dots.implicitHeight
                    ThinkingIndicatorView { id: dots }
                }
            }
        }

        footer: Column {
            width: ListView.view.width
            topPadding: 6
            MessageBubbleView {
                objectName: "streamingBubble"
                visible: transcript.viewModel.isStreaming && transcript.viewModel.streamingText.length > 0
                x: 8
                width: parent.width - 16
                height: visible ? implicitHeight : 0
                role: "assistant"
                text: visible ? transcript.viewModel.streamingText : ""
                chatLanguage: transcript.viewModel.chatLanguage
            }
            Item { objectName: "bottomAnchor"; width: parent.width; height: 40 }
        }
    }

    // Sees the wheel before the list and passes it on: a movement towards the top turns following
    // off, and 0.2 s later it comes back on when the bottom anchor is still in view.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.NoButton
        onWheel: (wheel) => {
            if (wheel.angleDelta.y > 0 || wheel.pixelDelta.y > 0) {
                transcript.userScrolledUp = true
                recheck.restart()
            }
            wheel.accepted = false
        }
    }
    Timer {
        id: recheck
        interval: 200
        onTriggered: if (transcript.bottomOnScreen) transcript.userScrolledUp = false
    }
    Timer {
        id: settle
        interval: 120
        running: true
        onTriggered: transcript.scrollToBottom()
    }
    Component.onCompleted: scrollToBottom()
}
