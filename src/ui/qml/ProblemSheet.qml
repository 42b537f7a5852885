import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Chat

// The frame the report and feedback sheets share: title, explanation, an optional preview of the
// reported reply, the description field, the "Attach this conversation" checkbox and the Cancel and
// send buttons. It sends nothing itself: the send button emits `send` with the trimmed description
// and the attach flag, and the host reports how that send goes through `sendState`. The sheet stays
// open until the send was accepted and shows a failed send with the text kept, so a report that did
// not arrive never looks sent.
Rectangle {
    id: sheet
    // Bound to the host's visibility flag; the sheet clears it to dismiss itself.
    property bool isPresented: true
    property string title
    property string explanation
    // The reply to preview; empty for none.
    property string snippet
    property bool showsPreview: false
    property string fieldLabel
    property real fieldMinHeight: 80
    property real fieldMaxHeight: 120
    property string attachDetail
    property string sendLabel
    // The host's send of this sheet: "idle", "sending", "sent" (the sheet closes) or "failed".
    property string sendState: "idle"
    property string failureText
    // Whether a blank description keeps the send button off and sends nothing.
    property bool requiresText: false
    // Local state, fresh at each opening.
    property alias description: field.text
    property bool attachConversation: true
    readonly property string trimmedDescription: ProblemSheetText.trim(field.text)
    readonly property bool sending: sendState === "sending"
    readonly property bool canSend: !sending && (!requiresText || trimmedDescription.length > 0)

    signal send(string description, bool attachConversation)

    function sendNow() {
        if (sheet.sending) return
        // A blank feedback has nothing to send: the sheet just closes.
        if (!sheet.canSend) {
            sheet.isPresented = false
            return
        }
        sheet.send(sheet.trimmedDescription, sheet.attachConversation)
    }
    function cancel() { if (!sheet.sending) sheet.isPresented = false }

    onSendStateChanged: if (sendState === "sent") isPresented = false

    width: 440
    implicitHeight: column.implicitHeight + 40
    height: implicitHeight
    color: VelmoraTheme.background

    Component.onCompleted: field.forceActiveFocus()

    Shortcut {
        sequence: "Escape"
        onActivated: sheet.cancel()
    }
    // Return is the send button's key (the description field keeps it for line breaks while it has
    // the focus); a disabled send button does not answer it.
    Shortcut {
        sequence: "Return"
        enabled: sheet.canSend
        onActivated: sheet.sendNow()
    }
    Shortcut {
        sequence: "Enter"
        enabled: sheet.canSend
        onActivated: sheet.sendNow()
    }

    ColumnLayout {
        id: column
        x: 20
        y: 20
        width: parent.width - 40
        spacing: 14

        Text {
            textFormat: Text.PlainText
            text: sheet.title
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: Qt.rgba(1, 1, 1, 0.95)
        }
        Text {
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
            textFormat: Text.PlainText
            text: sheet.explanation
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: Qt.rgba(1, 1, 1, 0.6)
        }
        Rectangle {
            objectName: "snippetPreview"
            visible: sheet.showsPreview
            Layout.fillWidth: true
            implicitHeight: preview.implicitHeight + 20
            radius: 6
            color: Qt.rgba(1, 1, 1, 0.03)
            Text {
                id: preview
                objectName: "previewText"
                horizontalAlignment: Text.AlignLeft
                x: 10
                y: 10
                width: parent.width - 20
                textFormat: Text.PlainText
                text: ProblemSheetText.preview(sheet.snippet)
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                font.pixelSize: 11
                color: Qt.rgba(1, 1, 1, 0.55)
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6
            Text {
                textFormat: Text.PlainText
                text: sheet.fieldLabel
                font.pixelSize: 11
                font.weight: Font.Medium
                color: Qt.rgba(1, 1, 1, 0.55)
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: Math.max(sheet.fieldMinHeight, Math.min(sheet.fieldMaxHeight, field.implicitHeight))
                radius: 6
                color: Qt.rgba(1, 1, 1, 0.04)
                border.width: 1
                border.color: Qt.rgba(1, 1, 1, 0.08)
                clip: true
                ThemedScrollView {
                    anchors.fill: parent
                    MultiLineField {
                        id: field
                        objectName: "descriptionField"
                        Accessible.name: sheet.fieldLabel
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.Wrap
                        padding: 8
                        readOnly: sheet.sending
                        font.pixelSize: 12
                        color: VelmoraTheme.textPrimary
                        background: null
                    }
                }
            }
        }
        HoverButton {
            id: attach
            objectName: "attachCheckbox"
            readonly property bool checked: sheet.attachConversation
            Layout.fillWidth: true
            implicitWidth: 0
            implicitHeight: attachLabels.implicitHeight
            enabled: !sheet.sending
            opacity: 1
            focusRadius: 4
            onClicked: sheet.attachConversation = !sheet.attachConversation
            // A check box to assistive technology, with its state.
            accessibleName: "Attach this conversation"
            Accessible.description: sheet.attachDetail
            Accessible.role: Accessible.CheckBox
            Accessible.checkable: true
            Accessible.checked: attach.checked
            Accessible.onToggleAction: {
                if (attach.enabled) attach.clicked()
            }
            Rectangle {
                id: box
                y: 1
                width: 14
                height: 14
                radius: 3
                color: attach.checked ? VelmoraTheme.primaryButton : "transparent"
                border.width: attach.checked ? 0 : 1
                border.color: Qt.rgba(1, 1, 1, 0.35)
                SymbolIcon {
                    anchors.centerIn: parent
                    visible: attach.checked
                    symbol: "checkmark"
                    size: 9
                    color: VelmoraTheme.textPrimary
                }
            }
            Column {
                id: attachLabels
                x: box.width + 8
                width: parent.width - x
                spacing: 2
                Text {
                    textFormat: Text.PlainText
                    text: "Attach this conversation"
                    font.pixelSize: 12
                    color: Qt.rgba(1, 1, 1, 0.85)
                }
                Text {
                    horizontalAlignment: Text.AlignLeft
                    width: parent.width
                    textFormat: Text.PlainText
                    text: sheet.attachDetail
                    wrapMode: Text.Wrap
                    font.pixelSize: 10
                    color: Qt.rgba(1, 1, 1, 0.5)
                }
            }
        }
        Text {
            objectName: "sendFailure"
            horizontalAlignment: Text.AlignLeft
            visible: sheet.sendState === "failed"
            Layout.fillWidth: true
            textFormat: Text.PlainText
            text: sheet.failureText
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: VelmoraTheme.systemRed
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            Item { Layout.fillWidth: true }
            Button {
                id: cancelButton
                objectName: "cancelButton"
                text: "Cancel"
                Accessible.name: text
                enabled: !sheet.sending
                palette.buttonText: VelmoraTheme.textPrimary
                background: Rectangle {
                    implicitWidth: 80
                    implicitHeight: 28
                    radius: 6
                    color: VelmoraTheme.buttonIdle
                    FocusRing { control: cancelButton; cornerRadius: 6; spread: 2 }
                }
                onClicked: sheet.cancel()
            }
            Button {
                id: sendButton
                objectName: "sendButton"
                text: sheet.sending ? "Sending\u2026" : sheet.sendLabel
                Accessible.name: text
                enabled: sheet.canSend
                palette.buttonText: VelmoraTheme.textPrimary
                background: Rectangle {
                    implicitWidth: 90
                    implicitHeight: 28
                    radius: 6
                    color: VelmoraTheme.primaryButton
                    opacity: sheet.canSend ? 1 : 0.4
                    FocusRing { control: sendButton; cornerRadius: 6; spread: 2 }
                }
                onClicked: sheet.sendNow()
            }
        }
    }
}
