import QtQuick

// One Markdown block of a chat bubble, from the block map C++ made: headings and code as plain
// text, paragraphs and list items as the parser's escaped rich text, spacers as nothing. Its text
// can be selected with the mouse and copied. A long block comes as several maps in a row: those
// after the first draw no bullet, and a code block's maps draw one box between them. Only the
// drawing of the block's own type is made.
Item {
    id: blockItem
    required property var block
    property bool isUser: false
    property font textFont: Qt.font({ pixelSize: 14 })
    property font headingFont: Qt.font({ pixelSize: 14, weight: Font.DemiBold })
    property font codeFont: Qt.font({ family: "monospace", pixelSize: 12 })
    // Where a list item's text starts; unset (negative): 8 points after its bullet.
    property real bulletIndent: -1
    readonly property string type: block.type
    readonly property bool continued: block.continued === true
    readonly property bool continues: block.continues === true
    readonly property real codeTopInset: continued ? 0 : 10
    readonly property real codeBottomInset: continues ? 0 : 10
    readonly property real naturalWidth: body.item ? body.item.naturalWidth : 0

    implicitHeight: block.topPadding + (body.item ? body.item.implicitHeight : 0)
    height: implicitHeight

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
            objectName: "blockText"
            readonly property real naturalWidth: implicitWidth
            width: body.width
            textFormat: TextEdit.RichText
            text: blockItem.block.richText
            wrapMode: TextEdit.Wrap
            readOnly: true
            selectByMouse: true
            selectionColor: VelmoraTheme.userBubble
            font: blockItem.textFont
            color: blockItem.isUser ? VelmoraTheme.textPrimary : Qt.rgba(1, 1, 1, 0.9)
        }
    }
    Component {
        id: headingBlock
        TextEdit {
            objectName: "blockText"
            readonly property real naturalWidth: implicitWidth
            width: body.width
            textFormat: TextEdit.PlainText
            text: blockItem.block.text
            wrapMode: TextEdit.Wrap
            readOnly: true
            selectByMouse: true
            selectionColor: VelmoraTheme.userBubble
            font: blockItem.headingFont
            color: VelmoraTheme.textPrimary
        }
    }
    Component {
        id: bulletBlock
        Item {
            readonly property real naturalWidth: bulletText.x + bulletText.implicitWidth
            width: body.width
            implicitHeight: Math.max(bulletText.implicitHeight, bulletGlyph.implicitHeight)
            Text {
                id: bulletGlyph
                opacity: blockItem.continued ? 0 : 1
                textFormat: Text.PlainText
                text: "\u2022"
                font.pixelSize: 13
                color: Qt.rgba(1, 1, 1, 0.4)
            }
            TextEdit {
                id: bulletText
                objectName: "blockText"
                x: blockItem.bulletIndent >= 0 ? blockItem.bulletIndent : bulletGlyph.implicitWidth + 8
                width: parent.width - x
                textFormat: TextEdit.RichText
                text: blockItem.block.richText
                wrapMode: TextEdit.Wrap
                readOnly: true
                selectByMouse: true
                selectionColor: VelmoraTheme.userBubble
                font: blockItem.textFont
                color: Qt.rgba(1, 1, 1, 0.9)
            }
        }
    }
    Component {
        id: codeBlock
        Rectangle {
            readonly property real naturalWidth: codeText.implicitWidth + 20
            width: body.width
            implicitHeight: codeText.implicitHeight + blockItem.codeTopInset + blockItem.codeBottomInset
            radius: blockItem.continued || blockItem.continues ? 0 : 8
            color: VelmoraTheme.codeBackground
            TextEdit {
                id: codeText
                objectName: "blockText"
                x: 10
                y: blockItem.codeTopInset
                width: parent.width - 20
                textFormat: TextEdit.PlainText
                text: blockItem.block.text
                wrapMode: TextEdit.WrapAnywhere
                readOnly: true
                selectByMouse: true
                selectionColor: VelmoraTheme.userBubble
                font: blockItem.codeFont
                color: Qt.rgba(1, 1, 1, 0.85)
            }
        }
    }
}
