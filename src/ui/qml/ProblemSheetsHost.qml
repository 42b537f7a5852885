import QtQuick

// The report and feedback sheets over the window, wired to the chat's report sending
// (ProblemReportSender), and the short thank-you after a send the backend accepted. The report sheet
// is open while a reply is being reported; the feedback sheet while the window's flag is set.
Item {
    id: host
    // The chat view model's `problemReports`, or null (no sheet opens).
    property QtObject reports: null
    property bool feedbackShown: false
    // The feedback sheet closed itself; the window clears its flag.
    signal feedbackClosed()

    anchors.fill: parent

    // A sheet closed itself. The sender hears it once the closing change is through, so the state it
    // resets is not the one the sheet is reacting to.
    function closeSheet(feedback) {
        if (feedback) feedbackClosed()
        Qt.callLater(() => { if (host.reports !== null) host.reports.sheetClosed() })
    }

    SheetHost {
        objectName: "feedbackSheetHost"
        shown: host.feedbackShown && host.reports !== null
        sheet: Component {
            FeedbackSheetView {
                objectName: "feedbackSheet"
                sendState: host.reports.sendState
                onSend: (description, attach) => host.reports.submitFeedback(description, attach)
                onIsPresentedChanged: if (!isPresented) host.closeSheet(true)
            }
        }
    }
    SheetHost {
        objectName: "reportSheetHost"
        shown: host.reports !== null && host.reports.isReporting
        sheet: Component {
            ReportSheetView {
                objectName: "reportSheet"
                assistantSnippet: host.reports.reportingSnippet
                sendState: host.reports.sendState
                onSend: (description, attach) => host.reports.submitReport(description, attach)
                onIsPresentedChanged: if (!isPresented) host.closeSheet(false)
            }
        }
    }

    Rectangle {
        objectName: "reportSentConfirmation"
        visible: host.reports !== null && host.reports.reportSentConfirmation
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: thanks.implicitWidth + 28
        height: thanks.implicitHeight + 14
        radius: height / 2
        color: VelmoraTheme.surfaceElevated
        border.width: 1
        border.color: VelmoraTheme.surfaceBorder
        Text {
            id: thanks
            anchors.centerIn: parent
            textFormat: Text.PlainText
            text: "Sent. Thank you!"
            font.pixelSize: 12
            color: VelmoraTheme.textPrimary
        }
    }
}
