import QtQuick

// The tool calls of one model round in the transcript: one card per call, in the model's order,
// 6 points apart, never wider than 720 points and keeping at least 24 points free on the right.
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
