import QtQuick

// "Send feedback": free feedback about anything, with the attach choice; a blank text is never sent.
ProblemSheet {
    title: "Send feedback"
    explanation: "Bug report, feature idea, anything Velmora got wrong. Goes straight to the team."
    fieldLabel: "What's up?"
    fieldMinHeight: 120
    fieldMaxHeight: 200
    attachDetail: "Sends the current thread (messages + tool calls) so the team can reproduce what happened."
    failureText: "Couldn't send your feedback. Check your connection and try again."
    sendLabel: "Send"
    requiresText: true
}
