import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Velmora.Chat

// The song page: the version banners, the song's name, the new-chat input with the capture chip
// under it, and the song's chats, each of which opens or is deleted from here (or the starter asks
// for a song without chats, or a placeholder for the page without a song). Holds only the text
// being typed.
Rectangle {
    id: page
    required property QtObject sidebar
    required property QtObject pageModel
    required property QtObject model
    // The chat view model, for the capture chip; none: the chip is left out.
    property QtObject chat: null
    property string newChatText: ""
    // The microphone's dictation (a DictationButtonModel); none without dictation.
    property QtObject dictation: null
    readonly property bool dictating: dictation !== null && dictation.active
    readonly property var projectName: sidebar.pageProjectName.length > 0 ? sidebar.pageProjectName : null
    color: VelmoraTheme.background
    // Told before a send (which may replace the page with the chat) whether the box had the keyboard
    // then, and told false again when nothing was sent: the chat's composer takes the keyboard over.
    signal newChatSending(bool boxHadKeyboard)

    function submit() {
        // Sending leaves the page: a dictation still running is cancelled, so no late transcript
        // refills the emptied input.
        const dictation = page.dictation
        const text = page.newChatText
        page.newChatSending(newChatField.activeFocus)
        if (page.pageModel.submitNewChat(page.projectName, text)) {
            page.newChatText = ""
            if (dictation !== null) dictation.cancelForSend()
            // Line breaks and blanks alone go out and the chat sends nothing of them: no chat's
            // composer is waiting for the keyboard.
            if (page.pageModel.sendsNothing(text)) page.newChatSending(false)
        } else {
            page.newChatSending(false)
        }
    }

    component Caption: Text {
        font.pixelSize: 11
        font.weight: Font.DemiBold
        font.letterSpacing: 0.6
        font.capitalization: Font.AllUppercase
        color: Qt.rgba(1, 1, 1, 0.3)
        bottomPadding: 8
    }
    // A chat row's change on hover: ease-in-out over 0.12 s.
    component HoverFade: ColorAnimation { duration: 120; easing.type: Easing.InOutQuad }
    component HoverOpacityFade: NumberAnimation { duration: 120; easing.type: Easing.InOutQuad }
    component RowDivider: Rectangle {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        implicitHeight: 1
        color: Qt.rgba(1, 1, 1, 0.05)
    }

    Flickable {
        id: pageScroll
        objectName: "projectPageScroll"
        anchors.fill: parent
        contentHeight: column.implicitHeight + 68
        clip: true
        ScrollBar.vertical: OverflowScrollBar {}
        ScrollsToFocus { flickable: pageScroll }

        ColumnLayout {
            id: column
            x: 40
            y: 28
            width: page.width - 80
            spacing: 22

            // The banners stand in a column, not a layout: a new list of banners deletes the rows, and a
            // layout would still place them if the window were resized before the next frame.
            Column {
                id: bannerRows
                objectName: "versionBannerRows"
                Layout.fillWidth: true
                visible: page.model.versionBanners.length > 0
                spacing: 4
                Repeater {
                    model: page.model.versionBanners
                    delegate: VersionBannerRow {
                        required property var modelData
                        width: bannerRows.width
                        row: modelData
                        onActionTriggered: page.model.performBannerAction(modelData.kind)
                        onDismissed: page.model.dismissBanner(modelData.kind)
                    }
                }
            }

            RowLayout {
                spacing: 12
                SymbolIcon { objectName: "projectFolderSymbol"; symbol: "folder.fill"; size: 20; color: Qt.rgba(1, 1, 1, 0.35) }
                Text {
                    objectName: "projectTitle"
                    Layout.fillWidth: true
                    textFormat: Text.PlainText
                    // The song's own name, or the fixed name of the chats without a song; neither is
                    // translated, as in the sidebar's row.
                    text: page.projectName !== null ? page.projectName : "No project"
                    color: "white"
                    font.pixelSize: 22
                    font.bold: true
                    // A long name wraps over as many lines as it needs, from the leading edge.
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 8
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: inputRow.implicitHeight + 24
                    radius: 12
                    color: VelmoraTheme.surfaceElevated
                    border.color: VelmoraTheme.surfaceBorder
                    RowLayout {
                        id: inputRow
                        anchors.fill: parent
                        anchors.leftMargin: 16
                        anchors.rightMargin: 16
                        spacing: 10
                        SymbolIcon { objectName: "newChatPlusSymbol"; symbol: "plus"; size: 13; color: Qt.rgba(1, 1, 1, 0.3) }
                        GrowingTextScroll {
                            Layout.fillWidth: true
                            Layout.preferredHeight: implicitHeight
                            MultiLineField {
                                id: newChatField
                                objectName: "newChatInput"
                                placeholderText: page.dictating ? "Listening\u2026" : "Start a new chat\u2026"
                                placeholderTextColor: Qt.rgba(1, 1, 1, 0.3)
                                color: "white"
                                font.pixelSize: 14
                                wrapMode: TextEdit.Wrap
                                textFormat: TextEdit.PlainText
                                background: null
                                padding: 0
                                // Bound both ways: typing updates the page's text, and the page's own
                                // changes (a transcript, the clear after sending) show in the field,
                                // with the caret at their end, where typing goes on.
                                text: page.newChatText
                                onTextChanged: {
                                    if (text !== page.newChatText)
                                        page.newChatText = text
                                    else
                                        cursorPosition = length
                                }
                                // Return and the keypad's Enter submit; Shift with either breaks the line.
                                function submitKey(event) {
                                    if (event.modifiers & Qt.ShiftModifier) { event.accepted = false; return }
                                    page.submit()
                                }
                                Keys.onReturnPressed: event => submitKey(event)
                                Keys.onEnterPressed: event => submitKey(event)
                            }
                        }
                        DictationMicButton {
                            objectName: "micButton"
                            dictation: page.dictation
                            messageText: page.newChatText
                            isBusy: page.pageModel.isBusy
                            onTranscript: (text) => page.newChatText = text
                        }
                    }
                }
                Loader {
                    objectName: "captureChipPlace"
                    Layout.fillWidth: true
                    Layout.preferredHeight: item ? item.implicitHeight : 0
                    active: page.chat !== null
                    sourceComponent: PassiveCaptureChip {
                        objectName: "passiveCaptureChip"
                        viewModel: page.chat
                    }
                }
            }

            ColumnLayout {
                objectName: "chatList"
                visible: page.sidebar.pageThreads.length > 0
                Layout.fillWidth: true
                spacing: 0
                Caption { text: "Chats" }
                // One row a thread, made once while its thread stays listed: a change of another
                // thread leaves it (its hover, the keyboard on it) as it is. The rows stand in a
                // column, not in the layout itself: a layout keeps a removed row in its arrangement
                // until its next polish, and a resize before then (another song picked, then the
                // window widened) would place the row after it is gone.
                Column {
                    id: chatRows
                    Layout.fillWidth: true
                    Repeater {
                        model: page.sidebar.pageThreadRows
                        delegate: ColumnLayout {
                            id: chatRow
                            required property string threadID
                            required property string title
                            required property string updatedAt
                            required property var preview
                            required property int index
                            width: chatRows.width
                            spacing: 0
                            Rectangle {
                                id: rowBox
                                objectName: "chatRow" + chatRow.index
                                readonly property bool hovered: rowHover.hovered
                                // The delete button shows while the pointer is over the row, and while the
                                // keyboard is on the row or on the button.
                                readonly property bool revealed: hovered || rowButton.activeFocus || deleteButton.activeFocus
                                Layout.fillWidth: true
                                implicitHeight: rowContent.implicitHeight + 22
                                radius: 10
                                color: hovered ? Qt.rgba(1, 1, 1, 0.04) : "transparent"
                                Behavior on color { HoverFade {} }
                                // The row's hover covers its delete button too, so the button stays while used.
                                HoverHandler { id: rowHover }
                                HoverButton {
                                    id: rowButton
                                    objectName: "chatRowButton" + chatRow.index
                                    accessibleName: chatRow.title.length > 0 ? chatRow.title : "Chat"
                                    anchors.fill: parent
                                    cornerRadius: rowBox.radius
                                    focusSpread: 0
                                    contextMenu: rowMenu
                                    onClicked: page.pageModel.openChat(chatRow.threadID)
                                }
                                Menu {
                                    id: rowMenu
                                    objectName: "chatRowMenu" + chatRow.index
                                    MenuItem {
                                        objectName: "deleteChatMenuItem" + chatRow.index
                                        text: "Delete chat"
                                        onTriggered: page.pageModel.deleteChat(chatRow.threadID)
                                        Accessible.name: text
                                    }
                                }
                                // Top-aligned: the date and the delete button line up with the title.
                                RowLayout {
                                    id: rowContent
                                    objectName: "chatRowContent" + chatRow.index
                                    anchors.fill: parent
                                    anchors.leftMargin: 14
                                    anchors.rightMargin: 14
                                    anchors.topMargin: 11
                                    anchors.bottomMargin: 11
                                    spacing: 8
                                    ColumnLayout {
                                        id: rowLines
                                        Layout.fillWidth: true
                                        Layout.alignment: Qt.AlignTop
                                        spacing: 3
                                        Text {
                                            objectName: "chatRowTitle" + chatRow.index
                                            horizontalAlignment: Text.AlignLeft
                                            Layout.fillWidth: true
                                            textFormat: Text.PlainText
                                            text: chatRow.title.length > 0 ? chatRow.title : "Chat"
                                            color: Qt.rgba(1, 1, 1, rowBox.hovered ? 1.0 : 0.85)
                                            Behavior on color { HoverFade {} }
                                            font.pixelSize: 14
                                            font.weight: Font.Medium
                                            elide: Text.ElideRight
                                        }
                                        Text {
                                            objectName: "chatRowPreview" + chatRow.index
                                            horizontalAlignment: Text.AlignLeft
                                            Layout.fillWidth: true
                                            visible: !!chatRow.preview
                                            textFormat: Text.PlainText
                                            text: chatRow.preview ? chatRow.preview : ""
                                            color: Qt.rgba(1, 1, 1, rowBox.hovered ? 0.4 : 0.3)
                                            Behavior on color { HoverFade {} }
                                            font.pixelSize: 12
                                            elide: Text.ElideRight
                                            maximumLineCount: 1
                                        }
                                    }
                                    // The date and the delete button share the trailing place and
                                    // cross-fade there with the row's hover. The place takes the size
                                    // of the one coming in along the same curve, and the row the height
                                    // it has with it, so a row of one line grows to hold the button.
                                    Item {
                                        readonly property real shown: deleteButton.opacity
                                        readonly property real restingHeight: Math.max(rowLines.implicitHeight,
                                                                                       rowDate.implicitHeight)
                                        readonly property real hoveredHeight: Math.max(rowLines.implicitHeight,
                                                                                       deleteButton.implicitHeight)
                                        Layout.alignment: Qt.AlignTop
                                        implicitWidth: rowDate.implicitWidth
                                                       + (deleteButton.implicitWidth - rowDate.implicitWidth) * shown
                                        implicitHeight: restingHeight + (hoveredHeight - restingHeight) * shown
                                        Text {
                                            id: rowDate
                                            objectName: "chatRowDate" + chatRow.index
                                            anchors.right: parent.right
                                            visible: opacity > 0
                                            opacity: rowBox.revealed ? 0 : 1
                                            Behavior on opacity { HoverOpacityFade {} }
                                            textFormat: Text.PlainText
                                            text: page.pageModel.formattedDate(chatRow.updatedAt)
                                            color: Qt.rgba(1, 1, 1, 0.2)
                                            font.pixelSize: 11
                                        }
                                        HoverButton {
                                            id: deleteButton
                                            objectName: "deleteChat" + chatRow.index
                                            anchors.right: parent.right
                                            // Faded out, it stays in the Tab order right after its row:
                                            // the keyboard on it reveals it.
                                            opacity: rowBox.revealed ? 1 : 0
                                            Behavior on opacity { HoverOpacityFade {} }
                                            implicitWidth: 26
                                            implicitHeight: 26
                                            focusRadius: 13
                                            helpText: "Delete chat"
                                            onClicked: page.pageModel.deleteChat(chatRow.threadID)
                                            Rectangle {
                                                width: 26
                                                height: 26
                                                radius: 13
                                                color: Qt.rgba(1, 1, 1, 0.06)
                                                SymbolIcon {
                                                    anchors.centerIn: parent
                                                    symbol: "trash"
                                                    size: 12
                                                    font.weight: Font.Medium
                                                    color: Qt.rgba(1, 0.23, 0.19, 0.75)
                                                }
                                            }
                                        }
                                    }
                                }
                            }
                            RowDivider { visible: chatRow.index < page.sidebar.pageThreads.length - 1 }
                        }
                    }
                }
            }

            ColumnLayout {
                objectName: "starterAsks"
                visible: page.sidebar.pageThreads.length === 0 && page.projectName !== null
                Layout.fillWidth: true
                spacing: 0
                Caption { text: "Try asking" }
                Repeater {
                    model: page.pageModel.starterAsks
                    delegate: ColumnLayout {
                        id: ask
                        required property string modelData
                        required property int index
                        Layout.fillWidth: true
                        spacing: 0
                        HoverButton {
                            id: askButton
                            objectName: "starterAsk" + ask.index
                            accessibleName: ask.modelData
                            Layout.fillWidth: true
                            implicitWidth: 0
                            implicitHeight: askLine.implicitHeight + 24
                            enabled: !page.pageModel.isBusy
                            focusSpread: 0
                            onClicked: {
                                page.newChatText = ask.modelData
                                page.submit()
                            }
                            Rectangle {
                                anchors.fill: parent
                                color: askButton.isHovered ? Qt.rgba(1, 1, 1, 0.04) : "transparent"
                            }
                            RowLayout {
                                id: askLine
                                anchors.fill: parent
                                anchors.leftMargin: 16
                                anchors.rightMargin: 16
                                spacing: 10
                                Text {
                                    objectName: "starterAskText" + ask.index
                                    horizontalAlignment: Text.AlignLeft
                                    Layout.fillWidth: true
                                    text: ask.modelData
                                    color: Qt.rgba(1, 1, 1, askButton.isHovered ? 1.0 : 0.85)
                                    font.pixelSize: 14
                                    font.weight: Font.Medium
                                    elide: Text.ElideRight
                                }
                                // At least 8 between the text's end and the arrow's gap.
                                Item { implicitWidth: 8 }
                                SymbolIcon {
                                    objectName: "starterAskArrow" + ask.index
                                    symbol: "arrow.up"
                                    size: 11
                                    font.weight: Font.DemiBold
                                    color: Qt.rgba(1, 1, 1, askButton.isHovered ? 0.6 : 0.2)
                                }
                            }
                        }
                        RowDivider { visible: ask.index < 3 }
                    }
                }
            }

            ColumnLayout {
                objectName: "noChatsPlaceholder"
                visible: page.sidebar.pageThreads.length === 0 && page.projectName === null
                Layout.fillWidth: true
                Layout.topMargin: 40
                spacing: 10
                SymbolIcon {
                    Layout.alignment: Qt.AlignHCenter
                    objectName: "noChatsSymbol"
                    symbol: "bubble.left.and.bubble.right"
                    size: 28
                    color: Qt.rgba(1, 1, 1, 0.12)
                }
                Text { Layout.alignment: Qt.AlignHCenter; text: "No chats yet"; color: Qt.rgba(1, 1, 1, 0.25); font.pixelSize: 13 }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: "Start typing above to begin"
                    color: Qt.rgba(1, 1, 1, 0.15)
                    font.pixelSize: 11
                }
            }
        }
    }
}
