import QtQuick
import QtQuick.Controls
import Qt.labs.qmlmodels
import Velmora.Chat

// The scrolling conversation of the chat pane: the AI disclosure, one row per transcript item
// chosen by its kind (message bubble, tool-call group, thinking dots), the reply being revealed and
// a bottom anchor. Rows are built only while visible. It follows the newest content until the user
// scrolls up with the wheel, and follows again once the bottom is back in view or a message is sent.
//
// `viewModel` provides: transcriptItems (the transcript model, with the roles kind, itemId,
// messageRole, content, captureNote, hasPlan, toolCalls), streamingText, isStreaming, isBusy,
// sentMessageCount, chatLanguage, sendMessage(text), reportMessage(itemId), planFor(itemId) (the
// entry's plan as a map, or null) and isAwaitingPlanAnswer(itemId).
Rectangle {
    id: transcript
    required property QtObject viewModel
    // Presentation state: automatic scrolling is off while true.
    property bool userScrolledUp: false
    // How long after an upward wheel movement following comes back when the bottom is still in view.
    property int followRecheckMs: 200
    // Whether the bottom anchor stands in the visible part of the list, read from where the list
    // has laid the anchor out. Before the list has made its last row the anchor's place is only an
    // estimate: the end then counts as in view only for a view that follows and is being brought
    // to its end.
    readonly property bool bottomOnScreen: {
        // (What moves the anchor or the view: read here so that the value is worked out again.)
        list.contentY; list.height; list.count; list.contentHeight; list.originY
        return anchorInView() || (!userScrolledUp && scrollPending && !glide.running)
    }
    // The bottom anchor's height, at the end of the list's footer.
    readonly property real anchorHeight: 40
    function anchorInView() {
        var footer = list.footerItem
        if (!footer || (list.count > 0 && list.itemAtIndex(list.count - 1) === null)) return false
        var top = footer.y + footer.height - anchorHeight
        return top < list.contentY + list.height && top + anchorHeight > list.contentY
    }
    readonly property alias list: list
    // The height of the tallest row made so far.
    property real tallestRow: 0
    // How far beyond the visible part rows are made.
    readonly property int rowMargin: 400
    // How far beyond a row taller than the view the rows around it are held at most (`holdRows`), so
    // that a long thread with such a row still makes only a bounded part of its rows.
    readonly property real heldRowsSpan: 10 * list.height
    signal openAddressRequested(string address)

    color: VelmoraTheme.background

    // A scroll to the end that the display of the transcript, a change of the number of rows, of the
    // streamed text or a send asked for, and that is not finished yet: the rows it brings into view
    // are laid out with estimated heights and grow once made, and the pane below may open or close
    // with the same change, so while it stands each growth or change of the list's height brings
    // the end back into view. It ends once the layout has stayed still for `scrollSettleMs`, or as
    // soon as the user takes the list in hand or scrolls up with the wheel. Nothing else scrolls.
    property bool scrollPending: false
    property int scrollSettleMs: 150
    // A scroll asked for whose first move has not run yet: the quiet window that expires meanwhile
    // (in the same pass of the event loop as the timer that asked) does not end it.
    property bool scrollQueued: false

    // Whether the scroll pending glides to the end: a new row and a send do; showing the transcript
    // and streamed text bring the end at once, and win over a glide asked for in the same turn.
    property bool scrollGlides: false
    // The pending scroll's glide has started: later moves of the end, and scrolls asked for while it
    // runs, retarget it while it runs, and jump once it is over.
    property bool glideBegun: false

    function scrollToBottom(glides) {
        scrollGlides = glides === true && (!scrollQueued || scrollGlides)
        if (!glide.running) glideBegun = false
        scrollPending = true
        scrollQueued = true
        Qt.callLater(transcript.finishScroll)
    }
    function finishScroll() {
        scrollQueued = false
        if (!scrollPending) return
        if (scrollGlides && (glide.running || !glideBegun)) {
            glideToEnd()
        } else {
            glide.stop()
            // (The list's own move to its end makes the last rows but stops short of the bottom
            // margin.)
            list.positionViewAtEnd()
            list.contentY = endY()
        }
        scrollSettle.restart()
    }
    // Where the list stands when its end is at the bottom of the visible part, as its rows stand now.
    function endY() {
        return Math.max(list.originY - list.topMargin,
                        list.originY + list.contentHeight + list.bottomMargin - list.height)
    }
    // Starts the glide to the end, or moves a running one's target to where the end now is: the
    // glide goes on along its curve towards the new target.
    function glideToEnd() {
        var to = endY()
        if (glide.running) {
            glideTo = to
            return
        }
        if (Math.abs(list.contentY - to) < 0.5) return
        glideFrom = list.contentY
        glideTo = to
        glideBegun = true
        glide.restart()
    }
    // The glide's way: from where the list stood to the end, and how far along it is (eased).
    property real glideFrom: 0
    property real glideTo: 0
    property real glideProgress: 0
    onGlideProgressChanged: if (glide.running) list.contentY = glideFrom + (glideTo - glideFrom) * glideProgress
    function answerPlan(yes) {
        viewModel.sendMessage(ChatText.string(viewModel.chatLanguage, yes ? "yesDoIt" : "no"))
    }

    // The end coming into view resumes following, once the list is not moving under a wheel or a
    // flick (rows made during a move shift what is in view).
    onBottomOnScreenChanged: if (bottomOnScreen && !list.moving) userScrolledUp = false
    onUserScrolledUpChanged: if (userScrolledUp) stopScrolling()
    function stopScrolling() {
        scrollPending = false
        glide.stop()
    }
    // How long the glide to the end takes.
    property int glideMs: 200

    TranscriptRowFilter {
        id: rows
        sourceModel: transcript.viewModel.transcriptItems
        streaming: transcript.viewModel.isStreaming
    }

    Connections {
        target: transcript.viewModel
        function onStreamingTextChanged() { if (!transcript.userScrolledUp) transcript.scrollToBottom() }
        function onIsStreamingChanged() { if (!transcript.userScrolledUp) transcript.scrollToBottom() }
        function onSentMessageCountChanged() {
            transcript.userScrolledUp = false
            transcript.scrollToBottom(true)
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
        // Rows are made only near the view. The list places the rows it does not hold at the
        // average height of those it holds, which a row far taller than the rest (a long reply)
        // makes about that row's own height: the rows beyond it would be placed far off, the scroll
        // bar would follow those places, and scrolled into them the list would let the tall row go.
        // So once a row taller than the view has stopped growing, the rows within its height of the
        // view and as much again beyond (up to `heldRowsSpan`) are held as well (`holdRows`): beyond
        // a row as tall, the rows that follow it are held, and the average is theirs rather than its.
        cacheBuffer: transcript.rowMargin
        onCountChanged: if (!transcript.userScrolledUp) transcript.scrollToBottom(true)
        // Growth of the rows and a change of the list's height only finish a scroll asked for.
        onContentHeightChanged: if (transcript.scrollPending && !atYEnd) Qt.callLater(transcript.finishScroll)
        onHeightChanged: if (transcript.scrollPending && !atYEnd) Qt.callLater(transcript.finishScroll)
        onOriginYChanged: if (transcript.scrollPending && !atYEnd) Qt.callLater(transcript.finishScroll)
        onDraggingChanged: if (dragging) transcript.stopScrolling()
        // A re-check that found the list moving, or the end come into view during the move, is
        // settled once the move is over.
        onMovementEnded: if (transcript.bottomOnScreen) transcript.userScrolledUp = false
        ScrollBar.vertical: ScrollBar {
            objectName: "transcriptScrollBar"
            policy: ScrollBar.AsNeeded
            onPressedChanged: if (pressed) transcript.stopScrolling()
        }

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
                    required property string itemId
                    required property string messageRole
                    required property string content
                    required property bool hasPlan
                    required captureNote
                    x: 8
                    width: ListView.view.width - 16
                    role: messageRole
                    text: content
                    required hasCaptureNote
                    canReport: messageRole === "assistant"
                    allowsPlan: messageRole === "assistant"
                    plan: hasPlan ? transcript.viewModel.planFor(itemId) : null
                    // Asked again when a turn starts or ends and when rows come or go.
                    canAnswerPlan: hasPlan && !transcript.viewModel.isBusy && list.count >= 0
                                   && transcript.viewModel.isAwaitingPlanAnswer(itemId)
                    chatLanguage: transcript.viewModel.chatLanguage
                    scrollTarget: list
                    viewport: list
                    onHeightChanged: {
                        if (height <= transcript.tallestRow) return
                        transcript.tallestRow = height
                        holdRows.restart()
                    }
                    onReportRequested: transcript.viewModel.reportMessage(itemId)
                    onPlanAnswered: (yes) => transcript.answerPlan(yes)
                    onOpenAddressRequested: (address) => transcript.openAddressRequested(address)
                }
            }
            DelegateChoice {
                roleValue: "toolCallGroup"
                delegate: ToolCallGroupView {
                    required toolCalls
                    calls: transcript.viewModel.transcriptItems
                    chatLanguage: transcript.viewModel.chatLanguage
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

        // The reply being revealed and the bottom anchor, each a row of the stack: 6 points above
        // each (a hidden reply takes no place).
        footer: Column {
            width: ListView.view.width
            topPadding: 6
            spacing: 6
            MessageBubbleView {
                objectName: "streamingBubble"
                visible: transcript.viewModel.isStreaming && transcript.viewModel.streamingText.length > 0
                x: 8
                width: parent.width - 16
                height: visible ? implicitHeight : 0
                role: "assistant"
                viewport: list
                text: visible ? transcript.viewModel.streamingText : ""
                chatLanguage: transcript.viewModel.chatLanguage
                onOpenAddressRequested: (address) => transcript.openAddressRequested(address)
            }
            Item { objectName: "bottomAnchor"; width: parent.width; height: transcript.anchorHeight }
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
        objectName: "followRecheck"
        interval: transcript.followRecheckMs
        // (While the list still moves, its end of movement checks again.)
        onTriggered: if (transcript.bottomOnScreen && !list.moving) transcript.userScrolledUp = false
    }
    NumberAnimation {
        id: glide
        objectName: "scrollGlide"
        target: transcript
        property: "glideProgress"
        from: 0
        to: 1
        duration: transcript.glideMs
        easing.type: Easing.OutQuad
        // The end may have moved on since the last retarget: a scroll still pending goes the rest.
        onFinished: {
            list.contentY = transcript.glideTo
            if (transcript.scrollPending) Qt.callLater(transcript.finishScroll)
        }
    }
    Timer {
        id: scrollSettle
        objectName: "scrollSettle"
        interval: transcript.scrollSettleMs
        // (A glide still under way keeps the scroll pending, so that rows made as it nears the end
        // still move its target. However slow the frames, the scroll ends only at the end: the
        // rows' growth that the next frame would lay out is laid out first, and followed.)
        onTriggered: {
            if (glide.running) {
                restart()
            } else if (!transcript.scrollQueued) {
                list.forceLayout()
                if (list.atYEnd) transcript.scrollPending = false
                else transcript.finishScroll()
            }
        }
    }
    // (Set once the row has stopped growing: a change of the list's margin makes it build the rows
    // on both sides of the view, where while it moves it builds them only ahead of the move.)
    Timer {
        id: holdRows
        interval: 250
        onTriggered: {
            var tallest = transcript.tallestRow
            list.cacheBuffer = Math.max(transcript.rowMargin, tallest > list.height
                                        ? tallest + Math.min(tallest, transcript.heldRowsSpan) : 0)
        }
    }
    Timer {
        id: settle
        interval: 120
        running: true
        onTriggered: transcript.scrollToBottom()
    }
    Component.onCompleted: scrollToBottom()
}
