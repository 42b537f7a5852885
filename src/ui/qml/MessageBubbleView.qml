import QtQuick
import QtQuick.Layouts
import Velmora.Chat

// Chat bubble. User messages align right in the user colour; assistant messages and update notices
// align left with a border. C++ splits the text into Markdown blocks, and only its escaped output
// is rendered as rich text (all other text is plain). Assistant bubbles may include the plan card
// and a report button; user bubbles may note an attached playback capture.
Item {
    id: bubbleView
    // "user", "assistant", "update"…: every role but "user" draws the assistant style.
    property string role: "assistant"
    property string text
    property string captureNote
    property bool hasCaptureNote: false
    property bool canReport: false
    // The plan map of the entry, or null.
    property var plan: null
    // Only an assistant reply carries its plan card; an update notice never does.
    property bool allowsPlan: true
    property bool canAnswerPlan: false
    property string chatLanguage: "en"
    // The transcript's list, for the plan card's scroll into view; null outside a transcript.
    property var scrollTarget: null
    signal reportRequested()
    signal planAnswered(bool yes)
    signal openAddressRequested(string address)

    readonly property bool isUser: role === "user"
    readonly property bool isHovering: hover.hovered
    readonly property real maxBubbleWidth: isUser ? 520 : 720
    readonly property real spacerWidth: isUser ? 60 : 24
    readonly property bool showsPlan: !isUser && allowsPlan && plan !== null && plan !== undefined

    implicitHeight: column.implicitHeight
    implicitWidth: 400

    HoverHandler { id: hover }

    // The blocks as rows that outlive a change of the text: an unchanged block keeps its item.
    BubbleBlocks {
        id: blockRows
        objectName: "blockRows"
        text: bubbleView.text
        isUser: bubbleView.isUser
        codeColor: VelmoraTheme.liveAnalysisText.toString()
    }

    Column {
        id: column
        width: parent.width
        spacing: 4

        Item {
            id: row
            width: parent.width
            height: bubble.height
            Rectangle {
                id: bubble
                objectName: "bubble"
                readonly property real available: Math.max(0, Math.min(bubbleView.maxBubbleWidth, row.width - bubbleView.spacerWidth))
                readonly property real natural: bubbleView.showsPlan ? available : blockColumn.naturalWidth + 32
                width: Math.max(36, Math.min(available, natural))
                height: content.implicitHeight + 24
                anchors.right: bubbleView.isUser ? parent.right : undefined
                anchors.left: bubbleView.isUser ? undefined : parent.left
                radius: 18
                color: bubbleView.isUser ? VelmoraTheme.userBubble : VelmoraTheme.assistantBubble
                border.width: bubbleView.isUser ? 0 : 1
                border.color: VelmoraTheme.assistantBubbleBorder

                Column {
                    id: content
                    x: 16
                    y: 12
                    width: bubble.width - 32
                    Column {
                        id: blockColumn
                        objectName: "blocks"
                        width: parent.width
                        // The widest block's natural width. Kept as blocks come, change and go, without
                        // going through every block each time: a long reply has tens of thousands.
                        property real naturalWidth: 0
                        function measure() {
                            var widest = 0
                            for (var i = 0; i < blockRepeater.count; ++i) {
                                var group = blockRepeater.itemAt(i)
                                if (!group) continue
                                for (var j = 0; j < group.children.length; ++j) {
                                    var item = group.children[j]
                                    if (item.naturalWidth !== undefined) widest = Math.max(widest, item.naturalWidth)
                                }
                            }
                            naturalWidth = widest
                        }
                        function blockWidthChanged(before, after) {
                            if (after > naturalWidth) naturalWidth = after
                            else if (after < before && before >= naturalWidth) Qt.callLater(measure)
                        }
                        // A column of groups of blocks, each a column of its own: a new block is placed
                        // in its group, and only the groups are placed in this column.
                        Repeater {
                            id: blockRepeater
                            model: blockRows
                            delegate: Column {
                                required property var group
                                width: blockColumn.width
                                Repeater {
                                    model: group
                                    delegate: MessageBlock {
                                        // The natural width last told to the column.
                                        property real toldWidth: 0
                                        width: blockColumn.width
                                        isUser: bubbleView.isUser
                                        onNaturalWidthChanged: {
                                            blockColumn.blockWidthChanged(toldWidth, naturalWidth)
                                            toldWidth = naturalWidth
                                        }
                                        Component.onCompleted: {
                                            blockColumn.blockWidthChanged(0, naturalWidth)
                                            toldWidth = naturalWidth
                                        }
                                    }
                                    onItemRemoved: (index, item) => {
                                        if (item.toldWidth >= blockColumn.naturalWidth) Qt.callLater(blockColumn.measure)
                                    }
                                }
                            }
                            onItemRemoved: () => Qt.callLater(blockColumn.measure)
                        }
                    }
                    Loader {
                        active: bubbleView.showsPlan
                        width: parent.width
                        sourceComponent: TreatmentPlanCard {
                            width: content.width
                            plan: bubbleView.plan
                            canAnswer: bubbleView.canAnswerPlan
                            chatLanguage: bubbleView.chatLanguage
                            scrollTarget: bubbleView.scrollTarget
                            onAnswered: (yes) => bubbleView.planAnswered(yes)
                            onOpenAddressRequested: (address) => bubbleView.openAddressRequested(address)
                        }
                    }
                }
            }
        }

        Item {
            visible: !bubbleView.isUser && bubbleView.canReport
            width: parent.width
            height: visible ? reportButton.height : 0
            HoverButton {
                id: reportButton
                objectName: "reportButton"
                width: reportLabel.implicitWidth + 16
                height: reportLabel.implicitHeight + 8
                helpText: ChatText.string(bubbleView.chatLanguage, "reportHelp")
                opacity: bubbleView.isHovering ? 1 : 0.35
                Behavior on opacity { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
                onClicked: bubbleView.reportRequested()
                Row {
                    id: reportLabel
                    x: 8
                    y: 4
                    spacing: 4
                    SymbolIcon { symbol: "flag"; size: 10; color: Qt.rgba(1, 1, 1, 0.5) }
                    Text {
                        textFormat: Text.PlainText
                        text: ChatText.string(bubbleView.chatLanguage, "report")
                        font.pixelSize: 11
                        color: Qt.rgba(1, 1, 1, 0.5)
                    }
                }
            }
        }

        Item {
            visible: bubbleView.isUser && bubbleView.hasCaptureNote
            width: parent.width
            height: visible ? noteRow.implicitHeight : 0
            Row {
                id: noteRow
                objectName: "captureNote"
                anchors.right: parent.right
                anchors.rightMargin: 4
                spacing: 4
                SymbolIcon { symbol: "waveform"; size: 9; color: Qt.rgba(1, 1, 1, 0.35) }
                Text {
                    objectName: "captureNoteText"
                    textFormat: Text.PlainText
                    text: ChatText.sentWithPlayback(bubbleView.chatLanguage, bubbleView.captureNote)
                    font.pixelSize: 10
                    color: Qt.rgba(1, 1, 1, 0.35)
                }
            }
        }
    }
}
