import QtQuick

// The composer's microphone: one click starts dictation into the message box, the next stops it.
// Red and pulsing while dictation starts or records; dimmed white otherwise, with a help text that
// names what is switched off when the controller is blocked. The controller's side (status, help
// text, merging a transcript after the typed text) is the C++ `DictationButtonModel`.
HoverButton {
    id: mic
    // The window's DictationButtonModel, or null when dictation is not available.
    property QtObject dictation: null
    property string messageText
    property bool isBusy: false
    // The box the button dictates into, named to the dictation when it starts one (the window
    // writes a dictation started in the composer into the composer's text wherever it shows).
    property string into: ""
    // The whole new text of the box after a transcript.
    signal transcript(string text)

    readonly property bool active: dictation !== null && dictation.active
    // The composer and the song page share one dictation: a transcript goes only into the box whose
    // button started it.
    property bool startedHere: false

    enabled: !isBusy && dictation !== null
    helpText: dictation !== null ? dictation.helpText : ""
    implicitWidth: symbol.implicitWidth + 14
    implicitHeight: symbol.implicitHeight + 10
    focusRadius: height / 2
    onClicked: {
        if (!active) startedHere = true
        dictation.click(messageText, into)
    }

    Connections {
        target: mic.dictation
        function onTranscriptArrived(text) { if (mic.startedHere) mic.transcript(text) }
    }

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: mic.active ? Qt.rgba(1, 0.23, 0.19, 0.15) : Qt.rgba(1, 1, 1, 0.05)
        SymbolIcon {
            id: symbol
            objectName: "micSymbol"
            anchors.centerIn: parent
            symbol: mic.active ? "mic.fill" : "mic"
            size: 12
            font.weight: Font.Medium
            color: mic.active ? Qt.rgba(1, 0.23, 0.19, 1) : Qt.rgba(1, 1, 1, 0.5)
            SequentialAnimation on opacity {
                running: mic.active
                loops: Animation.Infinite
                alwaysRunToEnd: false
                NumberAnimation { to: 0.35; duration: 500; easing.type: Easing.InOutQuad }
                NumberAnimation { to: 1.0; duration: 500; easing.type: Easing.InOutQuad }
                onStopped: symbol.opacity = 1
            }
        }
    }
}
