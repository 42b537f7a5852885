import QtQuick

// Stack of tool-call cards for one agent round, in call order: 6 pt spacing, max width 720 pt,
// and a right margin of at least 24 pt.
Item {
    id: group
    // Each call a map of the transcript's call roles ("id", "toolName", "displayName", "arguments",
    // "status", "summary", "succeeded", "resultJSON").
    property var toolCalls: []
    // The transcript model: isToolCallExpanded, toggleToolCallExpanded, toolCallElapsedSeconds,
    // expansionRevision. Without it cards stay closed and cannot be opened.
    property QtObject calls: null
    property string chatLanguage: "en"

    implicitHeight: cards.implicitHeight
    height: implicitHeight

    Column {
        id: cards
        width: Math.max(0, Math.min(720, group.width - 24))
        spacing: 6
        Repeater {
            model: group.toolCalls
            delegate: ToolCallCardView {
                required property var modelData
                width: cards.width
                info: modelData
                calls: group.calls
                chatLanguage: group.chatLanguage
            }
        }
    }
}
