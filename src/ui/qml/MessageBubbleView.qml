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
    // Held by the blocks' model alone: a text property of the view would hand the whole reply to the
    // script engine as a new string at every change, and the engine counts each one towards its next
    // collection of garbage, which goes through every item of the bubble (nearly every tick of a long
    // reply's reveal).
    property alias text: blockRows.text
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
    // The scrolling view the bubble sits in: only the rows near its visible part are made. Without
    // one, the window is the visible part.
    property Item viewport: null
    // The part of the bubble that is on screen, in the bubble's own coordinates.
    readonly property real shownTop: {
        var v = bubbleView.viewport
        var w = bubbleView.Window.window
        // What moves the bubble under the viewport or the window; read so that it is followed.
        var moves = bubbleView.y + (bubbleView.parent ? bubbleView.parent.y : 0)
            + (v ? v.contentY + v.contentHeight + v.originY : 0) + (w ? w.height : 0)
        return -bubbleView.mapToItem(v, 0, moves * 0).y
    }
    readonly property real shownBottom: shownTop + (viewport ? viewport.height
                                                      : (Window.window ? Window.window.height : 600))
    // How far beyond the visible part rows are made, so that a short scroll finds them ready.
    readonly property real rowMargin: 400
    signal reportRequested()
    signal planAnswered(bool yes)
    signal openAddressRequested(string address)

    readonly property bool isUser: role === "user"
    readonly property bool isHovering: hover.hovered
    readonly property real maxBubbleWidth: isUser ? 520 : 720
    readonly property real spacerWidth: isUser ? 60 : 24
    readonly property bool showsPlan: !isUser && allowsPlan && plan !== null && plan !== undefined
    // The fonts of the blocks' text, given both to the blocks and to the rows' cutting, so that a long
    // block is cut where one of its lines ends as the blocks lay it out.
    readonly property font textFont: ChatText.bubbleTextFont
    readonly property font headingFont: ChatText.bubbleHeadingFont
    readonly property font bulletFont: ChatText.bubbleBulletFont
    readonly property font codeFont: ChatText.bubbleCodeFont
    readonly property real bulletIndent: bulletProbe.implicitWidth + 8

    implicitHeight: column.implicitHeight
    implicitWidth: 400

    HoverHandler { id: hover }

    // The width of a list item's bullet.
    Text {
        id: bulletProbe
        visible: false
        textFormat: Text.PlainText
        text: "\u2022"
        font: bubbleView.bulletFont
    }

    // A selection over the rows of one block that is cut into several: from where it was pressed to
    // where the pointer is, as rows and positions in them. Each row shows its part; copying copies the
    // whole as one text.
    QtObject {
        id: cutSelection
        property int anchorRow: -1
        property int anchorPos: 0
        property int focusRow: -1
        property int focusPos: 0
        function begin(row, pos) {
            anchorPos = pos
            focusPos = pos
            focusRow = row
            anchorRow = row
        }
        function clear() {
            anchorRow = -1
            focusRow = -1
        }
        function copy() { blockRows.copySelectedText(anchorRow, anchorPos, focusRow, focusPos) }
        // The pointer at a point of the window: the selection reaches the place under it in the same
        // block, or the block's start or end when it is before or after the block.
        function dragTo(sceneX, sceneY) {
            if (anchorRow < 0) return
            var first = blockRows.blockFirstRow(anchorRow)
            var last = blockRows.blockLastRow(anchorRow)
            var p = blockColumn.mapFromItem(null, sceneX, sceneY)
            var x = Math.max(0, Math.min(blockColumn.width - 1, p.x))
            var y = Math.max(0, Math.min(blockColumn.height - 1, p.y))
            var over = bubbleView.blockAt(x, y)
            if (!over) return
            if (over.row < first) {
                focusRow = first
                focusPos = 0
            } else if (over.row > last) {
                focusRow = last
                focusPos = blockRows.rowLength(last)
            } else if (over.textItem) {
                var q = over.textItem.mapFromItem(null, sceneX, sceneY)
                focusRow = over.row
                focusPos = over.textItem.positionAt(q.x, q.y)
            }
        }
    }
    // The block item under a point of the column of blocks, if one is made there.
    function blockAt(x, y) {
        var group = blockColumn.childAt(x, y)
        if (!group || !group.rowsColumn) return null
        var q = blockColumn.mapToItem(group.rowsColumn, x, y)
        var block = group.rowsColumn.childAt(q.x, q.y)
        return block && block.textItem !== undefined ? block : null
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
                    // The groups of blocks near the visible part of the bubble, each made where the
                    // model places it; the column is as tall as all of them, made or not.
                    Item {
                        id: blockColumn
                        objectName: "blocks"
                        width: parent.width
                        height: blockRows.columnHeight
                        readonly property real naturalWidth: blockRows.naturalWidth
                        Repeater {
                            model: blockRows
                            delegate: Item {
                                id: groupItem
                                objectName: "blockGroup"
                                required property var group
                                required property int groupIndex
                                readonly property Item rowsColumn: rowsOfGroup
                                width: blockColumn.width
                                y: blockRows.groupTop(groupIndex, blockRows.placesRevision)
                                height: rowsOfGroup.implicitHeight
                                Column {
                                    id: rowsOfGroup
                                    width: groupItem.width
                                    onImplicitHeightChanged: blockRows.setMadeHeight(groupItem.groupIndex, implicitHeight)
                                    Repeater {
                                        model: groupItem.group
                                        delegate: MessageBlock {
                                            required property int index
                                            row: groupItem.groupIndex * blockRows.rowsPerGroup + index
                                            selection: cutSelection
                                            width: blockColumn.width
                                            isUser: bubbleView.isUser
                                            textFont: bubbleView.textFont
                                            headingFont: bubbleView.headingFont
                                            bulletFont: bubbleView.bulletFont
                                            codeFont: bubbleView.codeFont
                                            bulletIndent: bubbleView.bulletIndent
                                            onNaturalWidthChanged: blockRows.noteNaturalWidth(groupItem.groupIndex, naturalWidth)
                                            Component.onCompleted: blockRows.noteNaturalWidth(groupItem.groupIndex, naturalWidth)
                                        }
                                    }
                                }
                            }
                        }
                    }
                    Loader {
                        id: planLoader
                        active: bubbleView.showsPlan
                        width: parent.width
                        sourceComponent: TreatmentPlanCard {
                            width: content.width
                            // A plan's moves, like the blocks, are made near the visible part.
                            shownTop: bubbleView.shownTop - content.y - planLoader.y
                            shownBottom: bubbleView.shownBottom - content.y - planLoader.y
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
                accessibleName: ChatText.string(bubbleView.chatLanguage, "report")
                width: reportLabel.implicitWidth + 16
                height: reportLabel.implicitHeight + 8
                helpText: ChatText.string(bubbleView.chatLanguage, "reportHelp")
                focusRadius: 4
                opacity: bubbleView.isHovering || activeFocus ? 1 : 0.35
                Behavior on opacity { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
                onClicked: bubbleView.reportRequested()
                Row {
                    id: reportLabel
                    x: 8
                    y: 4
                    spacing: 4
                    SymbolIcon {
                        objectName: "reportSymbol"
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: "flag"
                        size: 10
                        font.weight: Font.Medium
                        color: Qt.rgba(1, 1, 1, 0.5)
                    }
                    Text {
                        objectName: "reportLabel"
                        anchors.verticalCenter: parent.verticalCenter
                        textFormat: Text.PlainText
                        text: ChatText.string(bubbleView.chatLanguage, "report")
                        font.pointSize: VelmoraTheme.fontPoints(10.5)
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
                SymbolIcon {
                    objectName: "captureNoteSymbol"
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "waveform"
                    size: 9
                    color: Qt.rgba(1, 1, 1, 0.35)
                }
                Text {
                    objectName: "captureNoteText"
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    text: ChatText.sentWithPlayback(bubbleView.chatLanguage, bubbleView.captureNote)
                    font.pixelSize: 10
                    color: Qt.rgba(1, 1, 1, 0.35)
                }
            }
        }
    }

    // The blocks as rows that outlive a change of the text: an unchanged block keeps its item.
    // Declared last, so that it is completed first: the groups near the view are made then, and
    // the columns around them place them at their height as they are completed.
    BubbleBlocks {
        id: blockRows
        objectName: "blockRows"
        isUser: bubbleView.isUser
        codeColor: VelmoraTheme.liveAnalysisText.toString()
        // A block long enough to be cut is wider than the bubble can be, so the bubble has its
        // widest width wherever one is shown.
        textWidth: Math.max(0, bubble.available - 32)
        textFont: bubbleView.textFont
        headingFont: bubbleView.headingFont
        codeFont: bubbleView.codeFont
        bulletIndent: bubbleView.bulletIndent
        // The part of the column of blocks where groups are made: what is on screen and a margin.
        viewTop: bubbleView.shownTop - bubbleView.rowMargin - content.y - blockColumn.y
        viewBottom: bubbleView.shownBottom + bubbleView.rowMargin - content.y - blockColumn.y
        columnWidth: blockColumn.width
    }
}
