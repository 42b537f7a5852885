import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Dialogs
import Velmora.Chat

// Composer: auto-growing text field plus toolbar (attach, mic, Mixing/Listening picker, image chip,
// send — which becomes stop during a turn). Dropped images are loaded by C++ on a worker, a chosen
// file and a pasted image path at once, and passed to the host, which owns text, attachments and
// mode; this view only tracks drop hover and the stop handshake.
Rectangle {
    id: composer
    property string messageText
    // The window's DictationButtonModel, or null.
    property QtObject dictation: null
    property int pendingCaptureCount: 0
    property bool isBusy: false
    property string chatLanguage: "en"
    // "full" or "read_only", as stored under the chat-mode key.
    property string chatMode: "full"
    property bool isDropTargeted: dropArea.containsDrag
    property bool stopRequested: false
    // The chat was sent from another box that had the keyboard (the song page's): the field takes it
    // over as its own at the send, and tells so.
    property bool keyboardFromSend: false
    signal keyboardFromSendTaken()
    signal sendRequested()
    signal imageDropped(var data, string fileExtension)
    signal imageRefused(string reason)
    signal clearCapturesRequested()
    // The host posts the turn-cancel notification; its observer answers with turnCancelNotified().
    signal cancelTurnRequested()
    signal chatModeChosen(string mode)

    readonly property int maxCharacters: 12000
    readonly property int characterCount: ChatText.characterCount(messageText)
    readonly property bool tooLong: characterCount > maxCharacters
    readonly property bool isBlank: messageText.trim().length === 0
    readonly property bool dictating: dictation !== null && dictation.active

    function text(key) { return ChatText.string(chatLanguage, key) }
    // Qt's own open panel is built on the folder-list module; where that is missing, opening the
    // panel would bring the application down, so the attach button then does nothing.
    property var filePanelAvailable: undefined
    function openImagePicker() {
        if (filePanelAvailable === undefined) {
            try {
                Qt.createQmlObject("import QtQml\nimport Qt.labs.folderlistmodel\nQtObject {}", composer,
                                   "filePanelProbe").destroy()
                filePanelAvailable = true
            } catch (error) {
                filePanelAvailable = false
            }
        }
        if (filePanelAvailable) imagePicker.open()
    }
    // The panel's OK with its chosen file.
    function imageChosen(fileUrl) { reader.readPickedFile(fileUrl) }
    // The turn-cancel notification arrived, from the stop button or from the input shield's Escape.
    function turnCancelNotified() { if (isBusy) stopRequested = true }
    function send() {
        if (tooLong) return
        if (dictation !== null) dictation.cancelForSend()
        sendRequested()
    }

    onIsBusyChanged: if (!isBusy) stopRequested = false
    // The field follows the host's text (sent, dictated, restored after a pasted path), and the host's
    // text follows the field; neither side's change is a binding the other could break. Text set from
    // the host leaves the caret at its end, where typing goes on.
    onMessageTextChanged: {
        if (field.text === messageText) return
        field.text = messageText
        field.cursorPosition = field.length
    }
    Component.onCompleted: field.text = messageText

    implicitHeight: column.implicitHeight + 20
    radius: 14
    color: isDropTargeted ? Qt.rgba(VelmoraTheme.surfaceElevated.r, VelmoraTheme.surfaceElevated.g,
                                    VelmoraTheme.surfaceElevated.b, 0.9)
                          : VelmoraTheme.surfaceElevated
    border.width: isDropTargeted ? 2 : 1
    border.color: isDropTargeted ? VelmoraTheme.primaryButton : VelmoraTheme.surfaceBorder

    ComposerFileReader {
        id: reader
        onImageRead: (data, fileExtension) => composer.imageDropped(data, fileExtension)
        onImageRefused: (reason) => composer.imageRefused(reason)
    }

    // The attach button's open panel: one PNG or JPEG file, listed together in one filter whatever
    // the letter case of their names, read as the panel closes and handed to the host; Cancel does
    // nothing.
    FileDialog {
        id: imagePicker
        objectName: "imagePicker"
        // The window the composer stands in, once it stands in one (the panel is drawn in it).
        parentWindow: composer.Window.window
        fileMode: FileDialog.OpenFile
        nameFilters: ["PNG or JPEG image (*.[pP][nN][gG] *.[jJ][pP][gG] *.[jJ][pP][eE][gG])"]
        onAccepted: composer.imageChosen(selectedFile)
    }

    // An image is copied in, never moved: a source told its data was moved deletes the original,
    // maybe before the file is read. A source that lets its data only be moved keeps it.
    DropArea {
        id: dropArea
        anchors.fill: parent
        function answer(drag) {
            if ((drag.supportedActions & Qt.CopyAction)
                    && (drag.hasUrls || drag.formats.some(f => f.startsWith("image/"))))
                drag.accept(Qt.CopyAction)
            else
                drag.accepted = false
        }
        onEntered: (drag) => answer(drag)
        onPositionChanged: (drag) => answer(drag)
        onDropped: (drop) => {
            if (!(drop.supportedActions & Qt.CopyAction)) return
            var taken = false
            if (drop.hasUrls) {
                // The list is read from the drop once and handed on whole: each read of it asks the
                // source again, and a source that went away after the drop answers with nothing.
                taken = reader.readDroppedUriList(drop.getDataAsArrayBuffer("text/uri-list"))
            } else {
                var format = drop.formats.find(f => f.startsWith("image/"))
                if (format !== undefined) {
                    reader.acceptImageData(drop.getDataAsArrayBuffer(format))
                    taken = true
                }
            }
            if (taken) drop.accept(Qt.CopyAction)
        }
    }

    ColumnLayout {
        id: column
        x: 14
        y: 10
        width: parent.width - 28
        spacing: 0

        GrowingTextScroll {
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
            MultiLineField {
                id: field
                objectName: "messageField"
                // Named by its idle prompt: the prompt shown changes with the turn and the dictation.
                Accessible.name: composer.text("askAboutYourMix")
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                enabled: !composer.isBusy
                // A turn disables the box and so takes the keyboard from it; when the box had it at the
                // send, it gets it back as the turn ends, unless the keyboard went elsewhere meanwhile.
                property Item keyboardHolderInTurn: null
                property bool keyboardAtSend: false
                onActiveFocusChanged: {
                    if (activeFocus || enabled) return
                    keyboardAtSend = true
                    keyboardHolderInTurn = Window.window !== null ? Window.window.activeFocusItem : null
                }
                onEnabledChanged: {
                    if (!enabled) return
                    const regain = keyboardAtSend && Window.window !== null
                                   && Window.window.activeFocusItem === keyboardHolderInTurn
                    keyboardAtSend = false
                    keyboardHolderInTurn = null
                    if (regain) forceActiveFocus()
                }
                function takeKeyboardFromSend() {
                    if (!composer.keyboardFromSend) return
                    composer.keyboardFromSendTaken()
                    if (enabled) {
                        forceActiveFocus()
                        return
                    }
                    keyboardAtSend = true
                    keyboardHolderInTurn = Window.window !== null ? Window.window.activeFocusItem : null
                }
                // Once the composer stands in the window.
                Component.onCompleted: Qt.callLater(takeKeyboardFromSend)
                font.pixelSize: 14
                color: "white"
                padding: 0
                background: null
                placeholderTextColor: Qt.rgba(1, 1, 1, 0.35)
                placeholderText: composer.isBusy && composer.stopRequested ? composer.text("stopping")
                               : composer.isBusy ? composer.text("working")
                               : composer.isDropTargeted ? composer.text("dropImage")
                               : composer.dictating ? composer.text("listeningDictation")
                               : composer.text("askAboutYourMix")
                onTextChanged: {
                    if (text === composer.messageText) return
                    var before = composer.messageText
                    composer.messageText = text
                    // A pasted image path is attached at once and goes back out of the box; the caret
                    // goes back to where the path went in.
                    const caret = cursorPosition - (text.length - before.length)
                    if (reader.absorbPastedPath(before, text)) {
                        composer.messageText = before
                        cursorPosition = Math.max(0, Math.min(caret, length))
                    }
                }
                Keys.onPressed: (event) => {
                    if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                            && !(event.modifiers & (Qt.ShiftModifier | Qt.AltModifier | Qt.ControlModifier))) {
                        event.accepted = true
                        composer.send()
                    }
                }
            }
        }

        Text {
            objectName: "tooLongLine"
            horizontalAlignment: Text.AlignLeft
            visible: composer.tooLong
            Layout.fillWidth: true
            Layout.topMargin: 6
            textFormat: Text.PlainText
            text: ChatText.tooLong(composer.chatLanguage, composer.maxCharacters)
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: Qt.rgba(1, 200 / 255, 80 / 255, 1)
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 8
            spacing: 8

            HoverButton {
                objectName: "attachButton"
                focusRadius: height / 2
                implicitWidth: clip.implicitWidth + 14
                implicitHeight: clip.implicitHeight + 10
                helpText: composer.text("attachImage")
                onClicked: composer.openImagePicker()
                Rectangle {
                    anchors.fill: parent
                    radius: height / 2
                    color: Qt.rgba(1, 1, 1, 0.05)
                    SymbolIcon { id: clip; anchors.centerIn: parent; symbol: "paperclip"; size: 12; font.weight: Font.Medium; color: Qt.rgba(1, 1, 1, 0.5) }
                }
            }

            DictationMicButton {
                objectName: "micButton"
                dictation: composer.dictation
                messageText: composer.messageText
                isBusy: composer.isBusy
                into: "composer"
                onTranscript: (text) => composer.messageText = text
            }

            HoverButton {
                id: modePicker
                objectName: "modePicker"
                accessibleName: modePicker.listening ? composer.text("listeningMode") : composer.text("mixing")
                readonly property bool listening: composer.chatMode === "read_only"
                readonly property color tone: listening ? VelmoraTheme.primaryButton : Qt.rgba(1, 1, 1, 0.5)
                implicitWidth: modeLabel.implicitWidth + 16
                implicitHeight: modeLabel.implicitHeight + 10
                focusRadius: height / 2
                helpText: composer.text("modeHelp")
                onClicked: modeMenu.popup(modePicker, 0, -modeMenu.implicitHeight)
                Rectangle {
                    anchors.fill: parent
                    radius: height / 2
                    color: Qt.rgba(1, 1, 1, 0.05)
                    Row {
                        id: modeLabel
                        anchors.centerIn: parent
                        spacing: 4
                        SymbolIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            symbol: modePicker.listening ? "ear" : "slider.horizontal.3"
                            size: 9
                            font.weight: Font.DemiBold
                            color: modePicker.tone
                        }
                        Text {
                            objectName: "modeText"
                            anchors.verticalCenter: parent.verticalCenter
                            textFormat: Text.PlainText
                            text: modePicker.listening ? composer.text("listeningMode") : composer.text("mixing")
                            font.pixelSize: 11
                            font.weight: Font.Medium
                            color: modePicker.tone
                        }
                        SymbolIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            symbol: "chevron.up.chevron.down"
                            size: 8
                            font.weight: Font.DemiBold
                            color: modePicker.tone
                        }
                    }
                }
                Menu {
                    id: modeMenu
                    objectName: "modeMenu"
                    MenuItem {
                        objectName: "mixingItem"
                        text: (modePicker.listening ? "" : "\u2713 ") + composer.text("mixing")
                        onTriggered: composer.chatModeChosen("full")
                        Accessible.name: composer.text("mixing")
                    }
                    MenuItem {
                        objectName: "listeningItem"
                        text: (modePicker.listening ? "\u2713 " : "") + composer.text("listeningMode")
                        onTriggered: composer.chatModeChosen("read_only")
                        Accessible.name: composer.text("listeningMode")
                    }
                }
            }

            HoverButton {
                id: chip
                objectName: "captureChip"
                visible: composer.pendingCaptureCount >= 1
                implicitWidth: chipLabel.implicitWidth + 16
                implicitHeight: chipLabel.implicitHeight + 6
                capsuleShaped: true
                helpText: composer.pendingCaptureCount === 1 ? composer.text("removeAttachedImage")
                                                             : composer.text("removeAttachedImages")
                onClicked: composer.clearCapturesRequested()
                Rectangle {
                    anchors.fill: parent
                    radius: height / 2
                    color: Qt.rgba(VelmoraTheme.primaryButton.r, VelmoraTheme.primaryButton.g,
                                   VelmoraTheme.primaryButton.b, chip.isHovered ? 0.45 : 0.3)
                    Row {
                        id: chipLabel
                        anchors.centerIn: parent
                        spacing: 4
                        readonly property color tone: Qt.rgba(1, 1, 1, chip.isHovered ? 0.95 : 0.75)
                        SymbolIcon {
                            objectName: "chipSymbol"
                            anchors.verticalCenter: parent.verticalCenter
                            symbol: chip.isHovered ? "xmark.circle.fill" : "photo.fill"
                            size: 10
                            color: chipLabel.tone
                        }
                        Text {
                            objectName: "chipCount"
                            anchors.verticalCenter: parent.verticalCenter
                            textFormat: Text.PlainText
                            text: String(composer.pendingCaptureCount)
                            font.pixelSize: 11
                            font.weight: Font.Medium
                            color: chipLabel.tone
                        }
                    }
                }
            }

            Item { Layout.fillWidth: true }

            HoverButton {
                id: sendButton
                objectName: "sendButton"
                accessibleName: composer.isBusy ? (composer.stopRequested ? composer.text("stopping") : composer.text("stop")) : composer.text("send")
                implicitWidth: 28
                implicitHeight: 28
                capsuleShaped: true
                enabled: composer.isBusy ? !composer.stopRequested : !(composer.isBlank || composer.tooLong)
                opacity: 1
                helpText: composer.isBusy ? (composer.stopRequested ? composer.text("stopping") : composer.text("stop"))
                        : composer.tooLong ? ChatText.tooLong(composer.chatLanguage, composer.maxCharacters)
                                           : composer.text("send")
                onClicked: {
                    if (composer.isBusy) composer.cancelTurnRequested()
                    else composer.send()
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 14
                    color: sendButton.isHovered ? VelmoraTheme.primaryButtonHover : VelmoraTheme.primaryButton
                    // Half only while a stop is under way; an idle button with nothing to send
                    // (blank or too long) keeps its full circle.
                    opacity: composer.isBusy && composer.stopRequested ? 0.5 : 1.0
                    BusySpinner {
                        objectName: "stoppingSpinner"
                        anchors.centerIn: parent
                        visible: composer.isBusy && composer.stopRequested
                        scale: 0.7
                    }
                    SymbolIcon {
                        objectName: "sendSymbol"
                        anchors.centerIn: parent
                        visible: !(composer.isBusy && composer.stopRequested)
                        symbol: composer.isBusy ? "stop.fill" : "arrow.up"
                        size: 13
                        font.weight: Font.DemiBold
                        color: "white"
                    }
                }
            }
        }
    }
}
