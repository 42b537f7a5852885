import QtQuick
import QtQuick.Layouts

// The About panel: name, version and the update check.
Rectangle {
    id: about
    required property QtObject model
    implicitWidth: 320
    implicitHeight: 380
    color: VelmoraTheme.background

    ColumnLayout {
        anchors.centerIn: parent
        spacing: VelmoraTheme.spacing
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            width: 72
            height: 72
            radius: 16
            color: VelmoraTheme.primaryButton
            Text {
                anchors.centerIn: parent
                text: "V"
                color: VelmoraTheme.textPrimary
                font.pixelSize: 36
                font.bold: true
            }
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "Velmora"
            color: VelmoraTheme.textPrimary
            font.pixelSize: VelmoraTheme.fontTitle
            font.bold: true
        }
        Text {
            objectName: "version"
            Layout.alignment: Qt.AlignHCenter
            textFormat: Text.PlainText
            text: "Version " + about.model.appVersion
            color: VelmoraTheme.textTertiary
            font.pixelSize: VelmoraTheme.fontCaption
        }
        Rectangle {
            objectName: "checkForUpdates"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: VelmoraTheme.spacingLarge
            width: 170
            height: 30
            radius: VelmoraTheme.radius
            color: VelmoraTheme.primaryButton
            Text {
                anchors.centerIn: parent
                text: "Check for Updates…"
                color: VelmoraTheme.textPrimary
                font.pixelSize: VelmoraTheme.fontBody
            }
            MouseArea {
                anchors.fill: parent
                onClicked: about.model.checkForUpdates()
            }
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            textFormat: Text.PlainText
            text: about.model.updateStatus
            color: VelmoraTheme.liveAnalysisText
            font.pixelSize: VelmoraTheme.fontCaption
        }
    }
}
