import QtQuick
import QtQuick.Layouts

// The About panel: the mark, the name and version line, a one-line description, and the button that
// asks the updater for a check (the updater answers in its own alert; the panel shows nothing of it).
Rectangle {
    id: about
    required property QtObject model
    // The version and the build's number as the application was built with them; a dash stands in
    // for one that is missing.
    property string shortVersion: ""
    property string buildVersion: ""
    implicitWidth: 320
    implicitHeight: 380
    color: VelmoraTheme.background

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: 32
        anchors.leftMargin: 32
        anchors.rightMargin: 32
        anchors.bottomMargin: 16
        spacing: 16

        Item {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 80
            implicitHeight: 80
            ColumnLayout {
                anchors.centerIn: parent
                spacing: 8
                GlowDot {
                    Layout.alignment: Qt.AlignHCenter
                    color: VelmoraTheme.liveAnalysisText
                    diameter: 12
                    glow: 6
                }
                Text {
                    text: "VELMORA"
                    color: VelmoraTheme.liveAnalysisText
                    font.family: "monospace"
                    font.pixelSize: 11
                    font.weight: Font.Medium
                    font.letterSpacing: 2
                }
            }
        }
        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 4
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: "Velmora"
                color: "white"
                font.pixelSize: 22
                font.weight: Font.DemiBold
            }
            Text {
                objectName: "version"
                Layout.alignment: Qt.AlignHCenter
                textFormat: Text.PlainText
                text: "Version " + (about.shortVersion.length > 0 ? about.shortVersion : "\u2014") + " ("
                      + (about.buildVersion.length > 0 ? about.buildVersion : "\u2014") + ")"
                color: VelmoraTheme.textSecondary
                font.family: "monospace"
                font.pixelSize: 11
            }
        }
        Text {
            Layout.fillWidth: true
            Layout.topMargin: 4
            text: "An AI mixing agent for Logic Pro."
            color: VelmoraTheme.textSecondary
            font.pixelSize: 12
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        HoverButton {
            objectName: "checkForUpdates"
            accessibleName: updatesLabel.text
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 10
            implicitWidth: updatesLabel.implicitWidth + 28
            implicitHeight: updatesLabel.implicitHeight + 14
            focusRadius: 7
            onClicked: about.model.checkForUpdates()
            Rectangle {
                anchors.fill: parent
                radius: 7
                color: VelmoraTheme.primaryButton
            }
            Text {
                id: updatesLabel
                anchors.centerIn: parent
                text: "Check for Updates…"
                color: "white"
                font.pixelSize: 12
                font.weight: Font.Medium
            }
        }
        Item { Layout.fillHeight: true }
    }
}
