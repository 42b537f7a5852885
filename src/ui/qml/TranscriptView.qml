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
// entry's plan as a map, or null), isAwaitingPlanAnswer(itemId) and viewTimers (the main thread's
// timers, on which following's delayed actions run).
Rectangle {
    id: transcript
    required property QtObject viewModel
    // What following decides, read from its object: automatic scrolling is off while
    // `userScrolledUp`; `bottomOnScreen` follows the bottom anchor; a scroll to the end is
    // `scrollPending` until the view has settled there.
    readonly property alias following: following
    readonly property bool userScrolledUp: following.userScrolledUp
    readonly property bool bottomOnScreen: following.bottomOnScreen
    readonly property bool scrollPending: following.scrollPending
    // Whether the bottom anchor stands in the visible part of the list, read from where the list
    // has laid the anchor out. Before the list has made its last row the anchor's place is only an
    // estimate: the end then counts as in view only for a view that follows and is being brought
    // to its end.
    readonly property bool anchorSeen: {
        // (What moves the anchor or the view: read here so that the value is worked out again.)
        list.contentY; list.height; list.count; list.contentHeight; list.originY
        return anchorInView() || (!following.userScrolledUp && following.scrollPending && !glide.running)
    }
    onAnchorSeenChanged: following.anchorPlaced(anchorSeen)
    // The bottom anchor's height, at the end of the list's footer.
    readonly property real anchorHeight: 40
    function lastRowMade() {
        return list.count === 0 || list.itemAtIndex(list.count - 1) !== null
    }
    function anchorInView() {
        var footer = list.footerItem
        if (!footer || !lastRowMade()) return false
        var top = footer.y + footer.height - anchorHeight
        return top < list.contentY + list.height && top + anchorHeight > list.contentY
    }
    readonly property alias list: list
    // The height of the tallest row made so far.
    property real tallestRow: 0
    // How far beyond the visible part rows are made.
    readonly property int rowMargin: 400
    // How far beyond each edge of the view rows are held at most around a row taller than the
    // view (`holdRows`), so that a long thread with such a row still makes only a bounded part of
    // its rows.
    readonly property real heldRowsSpan: 10 * list.height
    signal openAddressRequested(string address)

    color: VelmoraTheme.background

    // The end of the list as following means it: the bottom anchor's lower edge at the bottom of
    // the visible part. The list's bottom margin stays below the view.
    function endY() {
        return Math.max(list.originY - list.topMargin, list.originY + list.contentHeight - list.height)
    }
    // Whether the view stands where the pending scroll ends, as its rows stand now: at the end, or,
    // for a scroll other than the one of showing the transcript, anywhere past it with the bottom
    // anchor wholly in view (the list's bottom margin partly in view).
    function atEnd() {
        return Math.abs(list.contentY - endY()) < 0.5 || stillRests()
    }
    // The view stood past the end, the anchor wholly in view, when the pending scroll was asked for.
    property bool restedPastEnd: false
    function stillRests() {
        return restedPastEnd && anchorRestsInView()
    }
    function anchorRestsInView() {
        var footer = list.footerItem
        if (following.scrollAligns || !footer || !lastRowMade() || list.contentY < endY() + 0.5) return false
        var top = footer.y + footer.height - anchorHeight
        return top >= list.contentY - 0.5 && top + anchorHeight <= list.contentY + list.height + 0.5
    }
    // (The list's own move to its end makes the last rows; the view then goes to where following
    // ends.)
    function jumpToEnd() {
        settleAtFrame = false
        glide.stop()
        if (!stillRests()) {
            list.positionViewAtEnd()
            list.contentY = endY()
        }
        scrollSettle.restart()
    }
    // Starts the glide to the end, or moves a running one's target to where the end now is: the
    // glide goes on along its curve towards the new target. A view less than half a point short
    // of the end is put there.
    function glideToEnd() {
        var to = endY()
        if (glide.running) {
            glideTo = to
        } else if (stillRests()) {
            // (Nothing to move.)
        } else if (Math.abs(list.contentY - to) < 0.5) {
            list.contentY = to
        } else {
            glideFrom = list.contentY
            glideTo = to
            glide.restart()
            following.glideStarted()
        }
        settleAtFrame = false
        scrollSettle.restart()
    }
    // The glide's way: from where the list stood to the end, and how far along it is (eased).
    property real glideFrom: 0
    property real glideTo: 0
    property real glideProgress: 0
    onGlideProgressChanged: if (glide.running) list.contentY = glideFrom + (glideTo - glideFrom) * glideProgress
    function answerPlan(yes) {
        viewModel.sendMessage(ChatText.string(viewModel.chatLanguage, yes ? "yesDoIt" : "no"))
    }
    // How long the glide to the end takes.
    property int glideMs: 200

    TranscriptFollowing {
        id: following
        timers: transcript.viewModel.viewTimers || null
        onGlideToEnd: transcript.glideToEnd()
        onJumpToEnd: transcript.jumpToEnd()
        onScrollPendingChanged: {
            if (!scrollPending) glide.stop()
            else transcript.restedPastEnd = transcript.anchorRestsInView()
        }
    }

    TranscriptRowFilter {
        id: rows
        sourceModel: transcript.viewModel.transcriptItems
        streaming: transcript.viewModel.isStreaming
    }

    Connections {
        target: transcript.viewModel
        function onStreamingTextChanged() { following.streamedTextChanged() }
        function onIsStreamingChanged() { following.streamedTextChanged() }
        function onSentMessageCountChanged() { following.messageSent() }
    }
    // The number of the thread's items, shown or not, and their changes in place.
    Connections {
        target: transcript.viewModel.transcriptItems
        function onRowsInserted() { following.itemCountChanged(transcript.viewModel.transcriptItems.rowCount()) }
        function onRowsRemoved() { following.itemCountChanged(transcript.viewModel.transcriptItems.rowCount()) }
        function onModelReset() { following.itemCountChanged(transcript.viewModel.transcriptItems.rowCount()) }
        function onDataChanged() { following.rowChanged() }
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
        // makes about that row's own height, and scrolled into rows placed that far off the list
        // would let the tall row go. So once a row taller than the view has stopped growing, the
        // rows within its height of the view, and no further than `heldRowsSpan`, are held as well
        // (`holdRows`). The scroll bar measures the thread by the rows' own heights instead
        // (`threadPlace`).
        cacheBuffer: transcript.rowMargin
        // Growth of the rows and a change of the list's height only finish a scroll asked for.
        onContentHeightChanged: following.endMoved(transcript.atEnd())
        onHeightChanged: {
            following.viewHeightChanged(height)
            following.endMoved(transcript.atEnd())
        }
        onOriginYChanged: following.endMoved(transcript.atEnd())
        onDraggingChanged: if (dragging) following.listTakenInHand()
        onMovementStarted: following.movementStarted()
        onMovementEnded: following.movementEnded()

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
                    required property int index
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
                    readonly property real placedY: y
                    readonly property real placedHeight: height
                    onIndexChanged: transcript.rowPlaced()
                    onYChanged: transcript.rowPlaced()
                    onHeightChanged: {
                        transcript.rowPlaced()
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
                    required property int index
                    required toolCalls
                    calls: transcript.viewModel.transcriptItems
                    chatLanguage: transcript.viewModel.chatLanguage
                    x: 8
                    width: ListView.view.width - 16
                    readonly property real placedY: y
                    readonly property real placedHeight: height
                    onIndexChanged: transcript.rowPlaced()
                    onYChanged: transcript.rowPlaced()
                    onHeightChanged: transcript.rowPlaced()
                }
            }
            DelegateChoice {
                roleValue: "thinking"
                delegate: Item {
                    required property int index
                    objectName: "thinkingRow"
                    x: 8
                    width: ListView.view.width - 16
                    height: dots.implicitHeight
                    readonly property real placedY: y
                    readonly property real placedHeight: height
                    onIndexChanged: transcript.rowPlaced()
                    onYChanged: transcript.rowPlaced()
                    onHeightChanged: transcript.rowPlaced()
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

    // The scroll bar shows where in the thread the view is by the rows' own heights, those of rows
    // not made since they were last seen and estimated for the others: the list's own estimate
    // takes the average of the rows it holds, which one very tall reply makes far too large.
    // Dragged, it brings the row at that place into view.
    // The rows' heights as last drawn, one entry a row, -1 where not known: the entries go and come
    // with the rows.
    property var rowHeights: []
    function clearRowHeights() {
        rowHeights = new Array(rows.rowCount()).fill(-1)
    }
    // `removed` rows at `first` went and `inserted` rows came there.
    function rowsReplaced(first, removed, inserted) {
        if (rowHeights.length !== rows.rowCount() + removed - inserted) {
            clearRowHeights()
            return
        }
        rowHeights.splice(first, removed, ...new Array(inserted).fill(-1))
        rowHeightsChanged()
    }
    Connections {
        target: rows
        function onRowsInserted(parent, first, last) { transcript.rowsReplaced(first, 0, last - first + 1) }
        function onRowsRemoved(parent, first, last) { transcript.rowsReplaced(first, last - first + 1, 0) }
        function onModelReset() { transcript.clearRowHeights() }
        function onLayoutChanged() { transcript.clearRowHeights() }
    }
    // The list makes rows near the view over several frames: a row still being made is already
    // among the list's children, with its index, but with neither its height nor its place, and the
    // list may drop it again before it is done. So only rows the list has laid out are measured, and
    // every row tells when it moves, changes height or changes index: a binding that first read a row
    // while it was being made does not reliably hear of that row's later changes.
    property int rowPlacings: 0
    function rowPlaced() { ++rowPlacings }
    // Tab goes through the thread's controls as it reads, and the one it reaches comes into view: a
    // move up stops following while the end is out of view, and drops a scroll to the end asked for;
    // a move down leaves a scroll asked for (a row that came in the same pass) to go on to the end.
    KeyboardListOrder {
        list: list
        onMoved: (up) => {
            if (!up) return
            glide.stop()
            following.listTakenInHand()
            following.movedUpByKeyboard()
        }
    }
    // Where the view's top is in the thread, and the thread's height up to where following ends, as
    // `{ top, total }`.
    // The rows' places and heights are read from each row's `placedY` and `placedHeight`, never
    // from its `y` and `height`: a binding keeps a watch on every `y` or `height` it ever read, of
    // rows long gone too, and looks through them all at each read, which would make each turn of a
    // long session slower than the one before.
    readonly property var threadPlace: {
        list.contentY; list.height; list.count; list.contentHeight; list.originY; rowPlacings
        var heights = rowHeights
        var count = list.count
        // The list and the cache hear of rows coming and going one after the other: in between, the
        // rows made are not matched to the cache.
        var inStep = heights.length === count
        var made = list.contentItem.children
        var nearest = null
        var nearestY = 0
        for (var c = 0; c < made.length; ++c) {
            var row = made[c]
            if (row.index === undefined || row.index < 0 || row.index >= count || !row.visible
                || list.itemAtIndex(row.index) !== row) continue
            if (inStep) heights[row.index] = row.placedHeight
            if (!nearest || Math.abs(row.placedY - list.contentY) < Math.abs(nearestY - list.contentY)) {
                nearest = row
                nearestY = row.placedY
            }
        }
        var known = 0, knownSum = 0
        for (var i = 0; i < count; ++i)
            if (heights[i] >= 0 && heights[i] <= list.height) { ++known; knownSum += heights[i] }
        var estimate = known > 0 ? knownSum / known : 60
        var header = list.headerItem ? list.headerItem.height : 0
        var footer = list.footerItem ? list.footerItem.height : 0
        var top = list.topMargin + header
        var nearestTop = top
        for (var j = 0; j < count; ++j) {
            if (nearest && j === nearest.index) nearestTop = top
            top += (heights[j] >= 0 ? heights[j] : estimate) + (j + 1 < count ? list.spacing : 0)
        }
        var total = top + footer
        var viewTop = nearest ? nearestTop + list.contentY - nearestY : list.contentY - list.originY + list.topMargin
        return { top: viewTop, total: Math.max(total, list.height), estimate: estimate, header: header }
    }
    // Brings the place at `share` of the thread's height to the view's top.
    function showShare(share) {
        var place = threadPlace
        var wanted = share * place.total
        var heights = rowHeights
        var top = list.topMargin + place.header
        for (var i = 0; i < heights.length; ++i) {
            var h = heights[i] >= 0 ? heights[i] : place.estimate
            if (wanted < top + h + list.spacing || i === heights.length - 1) {
                list.positionViewAtIndex(i, ListView.Beginning)
                var row = list.itemAtIndex(i)
                if (row) list.contentY = row.y + wanted - top
                return
            }
            top += h + list.spacing
        }
        list.positionViewAtBeginning()
    }
    ThemedScrollBar {
        id: scrollBar
        objectName: "transcriptScrollBar"
        orientation: Qt.Vertical
        policy: ScrollBar.AsNeeded
        x: list.x + list.width - width
        y: list.y
        height: list.height
        active: hovered || pressed || list.moving
        size: Math.min(1, list.height / transcript.threadPlace.total)
        onPressedChanged: if (pressed) following.listTakenInHand()
        onPositionChanged: if (pressed) transcript.showShare(position)
    }
    Binding {
        target: scrollBar
        property: "position"
        value: Math.max(0, Math.min(1 - scrollBar.size, transcript.threadPlace.top / transcript.threadPlace.total))
        when: !scrollBar.pressed
        restoreMode: Binding.RestoreNone
    }

    // Sees the wheel before the list and passes it on.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.NoButton
        onWheel: (wheel) => {
            following.wheel(wheel.pixelDelta.y !== 0 ? wheel.pixelDelta.y : wheel.angleDelta.y)
            wheel.accepted = false
        }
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
        onFinished: list.contentY = transcript.glideTo
        onRunningChanged: if (!running) following.glideEnded()
    }
    // A scroll to the end brings rows into view that are laid out with estimated heights and grow
    // once made, and the pane below may open or close with the same change: the scroll is over once
    // the layout has stayed still this long with the view at the end.
    property int scrollSettleMs: 150
    // The quiet window has run out, and the scroll is judged once the window's next frame has laid
    // out what changed since the move (the reply being revealed leaving the list's end, the pane
    // below opening): however slow the frames, the end is judged as it is drawn.
    property bool settleAtFrame: false
    Timer {
        id: scrollSettle
        objectName: "scrollSettle"
        interval: transcript.scrollSettleMs
        // (A glide still under way keeps the scroll pending, so that rows made as it nears the end
        // still move its target.)
        onTriggered: {
            if (glide.running) {
                restart()
                return
            }
            // (Out of a window no frame comes: the list is judged as it stands.)
            if (!transcript.Window.window) {
                transcript.settleScroll()
                return
            }
            transcript.settleAtFrame = true
            transcript.update()
        }
    }
    Connections {
        target: transcript.Window.window
        enabled: transcript.settleAtFrame
        function onAfterAnimating() {
            transcript.settleAtFrame = false
            transcript.settleScroll()
        }
    }
    function settleScroll() {
        list.forceLayout()
        following.layoutSettled(transcript.atEnd())
    }
    // (Set once the row has stopped growing: a change of the list's margin makes it build the rows
    // on both sides of the view, where while it moves it builds them only ahead of the move.)
    Timer {
        id: holdRows
        interval: 250
        onTriggered: {
            var tallest = transcript.tallestRow
            list.cacheBuffer = Math.max(transcript.rowMargin, tallest > list.height
                                        ? Math.min(tallest, transcript.heldRowsSpan) : 0)
        }
    }
    Component.onCompleted: {
        clearRowHeights()
        following.viewHeightChanged(list.height)
        following.anchorPlaced(anchorSeen)
        following.displayed(viewModel.transcriptItems.rowCount())
    }
}
