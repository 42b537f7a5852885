import QtQuick
import QtQuick.Layouts
import Velmora.Chat

// The assistant's suggested answers under the transcript, headed "Your call": up to four numbered
// rows. A row (or Ctrl/Command and its number) sends its label, or opens its web address when it
// has one the link rule lets through; the close button hides the options. Nothing is drawn for an
// empty list.
Rectangle {
    id: quickReplies
    property var options: []
    property bool canDismiss: true
    property string chatLanguage: "en"
    // Hovered row index (-1 for none). A new or emptied list starts with none: the rows it replaces
    // go without telling that the pointer left them.
    property int hovered: -1
    onOptionsChanged: hovered = -1
    signal tapped(string label)
    signal dismissed()
    signal openAddressRequested(string address)

    readonly property var shown: ChatText.shownOptions(options)

    function choose(index) {
        if (index < 0 || index >= shown.length) return
        var option = shown[index]
        var choice = ChatText.quickReplyChoice(option.label, option.hasUrl ? option.url : null)
        if (choice.opensAddress) openAddressRequested(choice.text)
        else tapped(choice.text)
    }

    visible: shown.length > 0
    implicitHeight: visible ? layout.implicitHeight + 4 : 0
    height: implicitHeight
    radius: 12
    color: Qt.rgba(1, 1, 1, 0.045)
    border.width: 1
    border.color: Qt.rgba(1, 1, 1, 0.1)
    clip: true

    Behavior on opacity { NumberAnimation { duration: 150 } }

    ColumnLayout {
        id: layout
        width: parent.width
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 10
            Layout.bottomMargin: 6
            Text {
                objectName: "yourCall"
                horizontalAlignment: Text.AlignLeft
                Layout.alignment: Qt.AlignBaseline
                textFormat: Text.PlainText
                text: ChatText.string(quickReplies.chatLanguage, "yourCall")
                font.pointSize: VelmoraTheme.fontPoints(12.5)
                font.weight: Font.Medium
                color: Qt.rgba(1, 1, 1, 0.85)
                maximumLineCount: 2
                elide: Text.ElideRight
                wrapMode: Text.Wrap
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
            HoverButton {
                objectName: "dismissOptions"
                visible: quickReplies.canDismiss
                Layout.alignment: Qt.AlignBaseline
                implicitWidth: 18
                implicitHeight: 18
                focusRadius: 9
                // A frame's baseline is that of the symbol centred in it.
                baselineOffset: dismissSymbol.y + dismissSymbol.baselineOffset
                helpText: ChatText.string(quickReplies.chatLanguage, "hideOptionsHelp")
                onClicked: quickReplies.dismissed()
                SymbolIcon {
                    id: dismissSymbol
                    objectName: "dismissSymbol"
                    anchors.centerIn: parent
                    symbol: "xmark"
                    size: 10
                    font.weight: Font.DemiBold
                    color: Qt.rgba(1, 1, 1, 0.45)
                }
            }
        }

        // A column, not the layout itself: a new list of options deletes the rows, and a layout would
        // still place them if the window were resized before the next frame.
        Column {
            id: optionRows
            Layout.fillWidth: true
            spacing: 0
            Repeater {
                model: quickReplies.shown
                delegate: ColumnLayout {
                    id: option
                    required property var modelData
                    required property int index
                    readonly property bool isHovered: quickReplies.hovered === index
                    width: optionRows.width
                    spacing: 0

                    Rectangle {
                        visible: option.index > 0
                        Layout.fillWidth: true
                        Layout.leftMargin: 12
                        Layout.rightMargin: 12
                        Layout.preferredHeight: 1
                        color: Qt.rgba(1, 1, 1, 0.06)
                    }
                    // The row's padding on either side takes clicks and hover too.
                    HoverButton {
                        id: optionButton
                        objectName: "optionArea"
                        accessibleName: option.modelData.label
                        Accessible.description: option.modelData.detail
                        Layout.fillWidth: true
                        Layout.preferredHeight: optionRow.implicitHeight + 14
                        implicitWidth: 0
                        // The ring follows the row's drawn rectangle, 2 inside the button.
                        focusRadius: 10
                        focusSpread: -2
                        onIsHoveredChanged: {
                            if (isHovered) quickReplies.hovered = option.index
                            else if (quickReplies.hovered === option.index) quickReplies.hovered = -1
                        }
                        onClicked: quickReplies.choose(option.index)
                        Rectangle {
                            objectName: "option" + (option.index + 1)
                            anchors.fill: parent
                            anchors.leftMargin: 2
                            anchors.rightMargin: 2
                            radius: 8
                            color: option.isHovered ? Qt.rgba(1, 1, 1, 0.07) : "transparent"

                            RowLayout {
                                id: optionRow
                                anchors.fill: parent
                                anchors.leftMargin: 10
                                anchors.rightMargin: 10
                                spacing: 10
                                Rectangle {
                                    Layout.preferredWidth: 22
                                    Layout.preferredHeight: 22
                                    radius: 6
                                    color: Qt.rgba(1, 1, 1, option.isHovered ? 0.16 : 0.08)
                                    Text {
                                        anchors.centerIn: parent
                                        textFormat: Text.PlainText
                                        text: String(option.index + 1)
                                        font.family: "monospace"
                                        font.pixelSize: 11
                                        font.weight: Font.DemiBold
                                        color: Qt.rgba(1, 1, 1, option.isHovered ? 0.95 : 0.6)
                                    }
                                }
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 2
                                    Text {
                                        objectName: "optionLabel"
                                        horizontalAlignment: Text.AlignLeft
                                        Layout.fillWidth: true
                                        textFormat: Text.PlainText
                                        text: option.modelData.label
                                        font.pixelSize: 13
                                        color: Qt.rgba(1, 1, 1, 0.95)
                                        wrapMode: Text.Wrap
                                        maximumLineCount: 2
                                        elide: Text.ElideRight
                                    }
                                    Text {
                                        objectName: "optionDetail"
                                        horizontalAlignment: Text.AlignLeft
                                        visible: option.modelData.detail.length > 0
                                        Layout.fillWidth: true
                                        textFormat: Text.PlainText
                                        text: option.modelData.detail
                                        font.pointSize: VelmoraTheme.fontPoints(11.5)
                                        color: Qt.rgba(1, 1, 1, 0.5)
                                        wrapMode: Text.Wrap
                                        maximumLineCount: 2
                                        elide: Text.ElideRight
                                    }
                                }
                                Item { Layout.minimumWidth: 6; Layout.preferredWidth: 6 }
                                SymbolIcon {
                                    visible: option.modelData.hasUrl
                                    symbol: "arrow.up.right"
                                    size: 10
                                    font.weight: Font.DemiBold
                                    color: Qt.rgba(1, 1, 1, 0.4)
                                }
                                Text {
                                    objectName: "shortcutMark"
                                    visible: !option.modelData.hasUrl && option.isHovered
                                    textFormat: Text.PlainText
                                    text: "\u2318" + (option.index + 1)
                                    font.family: "monospace"
                                    font.pointSize: VelmoraTheme.fontPoints(10.5)
                                    color: Qt.rgba(1, 1, 1, 0.4)
                                }
                            }
                            Shortcut {
                                sequence: "Ctrl+" + (option.index + 1)
                                onActivated: quickReplies.choose(option.index)
                            }
                        }
                    }
                }
            }
        }
    }
}
