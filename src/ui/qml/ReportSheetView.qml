import QtQuick

// "Report this response": reports one assistant reply, with a preview of it, an optional
// description and the attach choice. The send button always sends, also with an empty description.
ProblemSheet {
    // The full text of the reported reply.
    property string assistantSnippet
    title: "Report this response"
    explanation: "Sends this response, the preceding message, and what Velmora did so we can fix it. Nothing else from this conversation is shared."
    snippet: assistantSnippet
    showsPreview: true
    fieldLabel: "What went wrong? (optional)"
    fieldMinHeight: 80
    fieldMaxHeight: 120
    attachDetail: "Includes every message and tool call in this thread so the team has full context."
    failureText: "Couldn't send your report. Check your connection and try again."
    sendLabel: "Send report"
    requiresText: false
}
