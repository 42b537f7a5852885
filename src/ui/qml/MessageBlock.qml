import QtQuick

// One Markdown block of a chat bubble, from the block map C++ made: headings and code as plain
// text, paragraphs and list items as the parser's escaped rich text, spacers as nothing. Its text
// can be selected with the mouse and copied. A long block comes as several maps in a row: those
// after the first draw no bullet, and a code block's maps draw one box between them.
Item {
    id: blockItem
    required property var block
    property bool isUser: false
    readonly property string type: block.type
    readonly property bool continued: block.continued === true
    readonly property bool continues: block.continues === true
    readonly property real codeTopInset: continued ? 0 : 10
    readonly property real codeBottomInset: continues ? 0 : 10
    readonly property real naturalWidth: {
        if (type === "code") return codeText.implicitWidth + 20
        if (type === "bullet") return bulletText.implicitWidth + 8 + bulletGlyph.implicitWidth
        if (type === "heading") return headingText.implicitWidth
        if (type === "spacer") return 0
        return bodyText.implicitWidth
    }

    implicitHeight: block.topPadding + body.height
    height: implicitHeight

    Item {
        id: body
        y: blockItem.block.topPadding
        width: parent.width
        height: blockItem.type === "spacer" ? 0
              : blockItem.type === "code" ? codeText.implicitHeight + blockItem.codeTopInset + blockItem.codeBottomInset
              : blockItem.type === "bullet" ? Math.max(bulletText.implicitHeight, bulletGlyph.implicitHeight)
              : blockItem.type === "heading" ? headingText.implicitHeight
              : bodyText.implicitHeight

        TextEdit {
            id: bodyText
            objectName: "blockText"
            visible: blockItem.type === "paragraph" || blockItem.type === "numbered"
            width: parent.width
            textFormat: TextEdit.RichText
            text: visible ? blockItem.block.richText : ""
            wrapMode: TextEdit.Wrap
            readOnly: true
            selectByMouse: true
            selectionColor: VelmoraTheme.userBubble
            font.pixelSize: 14
            color: blockItem.isUser ? VelmoraTheme.textPrimary : Qt.rgba(1, 1, 1, 0.9)
        }
        TextEdit {
            id: headingText
            objectName: "blockText"
            visible: blockItem.type === "heading"
            width: parent.width
            textFormat: TextEdit.PlainText
            text: visible ? blockItem.block.text : ""
            wrapMode: TextEdit.Wrap
            readOnly: true
            selectByMouse: true
            selectionColor: VelmoraTheme.userBubble
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: VelmoraTheme.textPrimary
        }
        Text {
            id: bulletGlyph
            visible: blockItem.type === "bullet"
            opacity: blockItem.continued ? 0 : 1
            textFormat: Text.PlainText
            text: "\u2022"
            font.pixelSize: 13
            color: Qt.rgba(1, 1, 1, 0.4)
        }
        TextEdit {
            id: bulletText
            objectName: "blockText"
            visible: blockItem.type === "bullet"
            x: bulletGlyph.implicitWidth + 8
            width: parent.width - x
            textFormat: TextEdit.RichText
            text: visible ? blockItem.block.richText : ""
            wrapMode: TextEdit.Wrap
            readOnly: true
            selectByMouse: true
            selectionColor: VelmoraTheme.userBubble
            font.pixelSize: 14
            color: Qt.rgba(1, 1, 1, 0.9)
        }
        Rectangle {
            visible: blockItem.type === "code"
            anchors.fill: parent
            radius: blockItem.continued || blockItem.continues ? 0 : 8
            color: VelmoraTheme.codeBackground
            TextEdit {
                id: codeText
                objectName: "blockText"
                x: 10
                y: blockItem.codeTopInset
                width: parent.width - 20
                textFormat: TextEdit.PlainText
                text: blockItem.type === "code" ? blockItem.block.text : ""
                wrapMode: TextEdit.WrapAnywhere
                readOnly: true
                selectByMouse: true
                selectionColor: VelmoraTheme.userBubble
                font.family: "monospace"
                font.pixelSize: 12
                color: Qt.rgba(1, 1, 1, 0.85)
            }
        }
    }
}
