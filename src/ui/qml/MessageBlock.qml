import QtQuick
import Velmora.Chat

// One Markdown block of a chat bubble, from the block map C++ made: headings and code as plain
// text, paragraphs and list items as the parser's escaped rich text, spacers as nothing. Its text
// can be selected with the mouse and copied. A long block comes as several maps in a row: those
// after the first draw no bullet, and a code block's maps draw one box between them. Only the
// drawing of the block's own type is made.
Item {
    id: blockItem
    objectName: type + "Block"
    required property var block
    property bool isUser: false
    property font textFont: ChatText.bubbleTextFont
    property font headingFont: ChatText.bubbleHeadingFont
    property font bulletFont: ChatText.bubbleBulletFont
    property font codeFont: ChatText.bubbleCodeFont
    // Where a list item's text starts; unset (negative): 8 points after its bullet.
    property real bulletIndent: -1
    readonly property string type: block.type
    readonly property bool continued: block.continued === true
    readonly property bool continues: block.continues === true
    readonly property real codeTopInset: continued ? 0 : 10
    readonly property real codeBottomInset: continues ? 0 : 10
    readonly property real naturalWidth: body.item ? body.item.naturalWidth : 0
    // A row of a block cut into several: a drag selects across the block's rows, through the bubble.
    // `row` is the row's place among the bubble's rows; `selection` the bubble's selection over
    // them (none outside a bubble: each row then selects on its own).
    property int row: -1
    property var selection: null
    readonly property bool cut: continued || continues
    readonly property bool selectsAcrossRows: cut && selection !== null && row >= 0
    readonly property Item textItem: body.item ? body.item.textItem : null

    // Shows the part of the bubble's selection that lies in this row.
    function showSelection() {
        var t = textItem
        if (!t || !selectsAcrossRows) return
        var s = selection
        var first = s.anchorRow < s.focusRow || (s.anchorRow === s.focusRow && s.anchorPos <= s.focusPos)
        var fromRow = first ? s.anchorRow : s.focusRow
        var fromPos = first ? s.anchorPos : s.focusPos
        var toRow = first ? s.focusRow : s.anchorRow
        var toPos = first ? s.focusPos : s.anchorPos
        if (s.anchorRow < 0 || row < fromRow || row > toRow) {
            if (t.selectionStart !== t.selectionEnd) t.deselect()
            return
        }
        t.select(row === fromRow ? fromPos : 0, row === toRow ? toPos : t.length)
    }
    Connections {
        target: blockItem.selectsAcrossRows ? blockItem.selection : null
        function onFocusPosChanged() { blockItem.showSelection() }
        function onFocusRowChanged() { blockItem.showSelection() }
        function onAnchorRowChanged() { blockItem.showSelection() }
        function onAnchorPosChanged() { blockItem.showSelection() }
    }
    onTextItemChanged: showSelection()

    implicitHeight: block.topPadding + (body.item ? body.item.implicitHeight : 0)
    height: implicitHeight

    // The bubble's selection: copying it copies every row it covers, as one text.
    function copyKey(event) {
        if (!selectsAcrossRows || !event.matches(StandardKey.Copy) || selection.anchorRow < 0) return
        selection.copy()
        event.accepted = true
    }
    // A row whose text held the keyboard focus lets go of the selection when another takes it.
    function textFocusChanged(active) {
        if (!active && selectsAcrossRows && selection.anchorRow === row && !pressArea.pressed) selection.clear()
    }

    Loader {
        id: body
        y: blockItem.block.topPadding
        width: parent.width
        sourceComponent: blockItem.type === "spacer" ? null
                       : blockItem.type === "code" ? codeBlock
                       : blockItem.type === "bullet" ? bulletBlock
                       : blockItem.type === "heading" ? headingBlock
                       : bodyBlock
    }

    Component {
        id: bodyBlock
        TextEdit {
            id: bodyText
            objectName: "blockText"
            horizontalAlignment: TextEdit.AlignLeft
            readonly property real naturalWidth: implicitWidth
            readonly property Item textItem: bodyText
            width: body.width
            textFormat: TextEdit.RichText
            text: blockItem.block.richText
            wrapMode: TextEdit.Wrap
            readOnly: true
            selectByMouse: !blockItem.selectsAcrossRows
            Keys.onPressed: (event) => blockItem.copyKey(event)
            onActiveFocusChanged: blockItem.textFocusChanged(activeFocus)
            selectionColor: VelmoraTheme.userBubble
            font: blockItem.textFont
            // A user's paragraph is white; list items, and every block of a reply, white at 0.9.
            color: blockItem.isUser && blockItem.type === "paragraph" ? VelmoraTheme.textPrimary
                                                                     : Qt.rgba(1, 1, 1, 0.9)
        }
    }
    Component {
        id: headingBlock
        TextEdit {
            id: headingText
            objectName: "blockText"
            horizontalAlignment: TextEdit.AlignLeft
            readonly property real naturalWidth: implicitWidth
            readonly property Item textItem: headingText
            width: body.width
            textFormat: TextEdit.PlainText
            text: blockItem.block.text
            wrapMode: TextEdit.Wrap
            readOnly: true
            selectByMouse: !blockItem.selectsAcrossRows
            Keys.onPressed: (event) => blockItem.copyKey(event)
            onActiveFocusChanged: blockItem.textFocusChanged(activeFocus)
            selectionColor: VelmoraTheme.userBubble
            font: blockItem.headingFont
            color: VelmoraTheme.textPrimary
        }
    }
    Component {
        id: bulletBlock
        Item {
            readonly property real naturalWidth: bulletText.x + bulletText.implicitWidth
            readonly property Item textItem: bulletText
            width: body.width
            implicitHeight: Math.max(bulletText.implicitHeight, bulletGlyph.implicitHeight)
            Text {
                id: bulletGlyph
                objectName: "bulletGlyph"
                opacity: blockItem.continued ? 0 : 1
                textFormat: Text.PlainText
                text: "\u2022"
                font: blockItem.bulletFont
                color: Qt.rgba(1, 1, 1, 0.4)
            }
            TextEdit {
                id: bulletText
                objectName: "blockText"
                horizontalAlignment: TextEdit.AlignLeft
                x: blockItem.bulletIndent >= 0 ? blockItem.bulletIndent : bulletGlyph.implicitWidth + 8
                width: parent.width - x
                textFormat: TextEdit.RichText
                text: blockItem.block.richText
                wrapMode: TextEdit.Wrap
                readOnly: true
                selectByMouse: !blockItem.selectsAcrossRows
                Keys.onPressed: (event) => blockItem.copyKey(event)
                onActiveFocusChanged: blockItem.textFocusChanged(activeFocus)
                selectionColor: VelmoraTheme.userBubble
                font: blockItem.textFont
                color: Qt.rgba(1, 1, 1, 0.9)
            }
        }
    }
    Component {
        id: codeBlock
        Item {
            readonly property real naturalWidth: codeText.implicitWidth + 20
            readonly property Item textItem: codeText
            width: body.width
            implicitHeight: codeText.implicitHeight + blockItem.codeTopInset + blockItem.codeBottomInset
            // One rounded box over the block's rows: a row the block goes on from, or into, runs its
            // box past that edge, where the clip cuts it straight.
            clip: blockItem.continued || blockItem.continues
            Rectangle {
                objectName: "codeBox"
                readonly property real overhang: 8
                y: blockItem.continued ? -overhang : 0
                width: parent.width
                height: parent.height + (blockItem.continued ? overhang : 0) + (blockItem.continues ? overhang : 0)
                radius: 8
                color: VelmoraTheme.codeBackground
            }
            TextEdit {
                id: codeText
                objectName: "blockText"
                horizontalAlignment: TextEdit.AlignLeft
                x: 10
                y: blockItem.codeTopInset
                width: parent.width - 20
                textFormat: TextEdit.PlainText
                text: blockItem.block.text
                wrapMode: TextEdit.WrapAnywhere
                readOnly: true
                selectByMouse: !blockItem.selectsAcrossRows
                Keys.onPressed: (event) => blockItem.copyKey(event)
                onActiveFocusChanged: blockItem.textFocusChanged(activeFocus)
                selectionColor: VelmoraTheme.userBubble
                font: blockItem.codeFont
                color: Qt.rgba(1, 1, 1, 0.85)
            }
        }
    }

    // The drag over a cut row: the selection starts where it was pressed and follows the pointer over
    // the rows of the same block.
    MouseArea {
        id: pressArea
        enabled: blockItem.selectsAcrossRows
        visible: enabled
        anchors.fill: body
        cursorShape: Qt.IBeamCursor
        // The transcript's list does not take the drag over for a flick.
        preventStealing: true
        function positionAt(mouse) {
            var t = blockItem.textItem
            var p = mapToItem(t, mouse.x, mouse.y)
            return t.positionAt(p.x, p.y)
        }
        onPressed: (mouse) => {
            if (!blockItem.textItem) return
            blockItem.textItem.forceActiveFocus()
            blockItem.selection.begin(blockItem.row, positionAt(mouse))
        }
        onPositionChanged: (mouse) => {
            if (!pressed) return
            var at = mapToItem(null, mouse.x, mouse.y)
            blockItem.selection.dragTo(at.x, at.y)
        }
    }
}
