import QtQuick
import QtQuick.Layouts

// The main window's root: the top bar, the local server's warning strip and the main column. The
// chat pane takes the main column's place; until then the column shows what the application sees
// of the workstation.
Rectangle {
    id: root
    required property QtObject model
    color: VelmoraTheme.background

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 44
            color: VelmoraTheme.buttonIdle
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: VelmoraTheme.spacingLarge
                anchors.rightMargin: VelmoraTheme.spacingLarge
                Text {
                    text: "Velmora"
                    color: VelmoraTheme.textPrimary
                    font.pixelSize: VelmoraTheme.fontHeadline
                    font.bold: true
                }
                Item { Layout.fillWidth: true }
                Text {
                    objectName: "signInStatus"
                    textFormat: Text.PlainText
                    text: root.model.signedIn ? root.model.userEmail : "Not signed in"
                    color: VelmoraTheme.textSecondary
                    font.pixelSize: VelmoraTheme.fontCaption
                }
            }
        }

        Rectangle {
            objectName: "serverBindBanner"
            visible: root.model.serverBindBanner.failed
            Layout.fillWidth: true
            Layout.preferredHeight: visible ? 32 : 0
            color: Qt.rgba(0.6, 0.2, 0.15, 0.35)
            Text {
                anchors.verticalCenter: parent.verticalCenter
                anchors.left: parent.left
                anchors.leftMargin: VelmoraTheme.spacingLarge
                textFormat: Text.PlainText
                text: "Velmora can't hear the plug-in: " + root.model.serverBindBanner.detail
                color: VelmoraTheme.textPrimary
                font.pixelSize: VelmoraTheme.fontCaption
            }
        }

        ColumnLayout {
            objectName: "versionBanners"
            Layout.fillWidth: true
            Layout.topMargin: root.model.versionBanners.length > 0 ? VelmoraTheme.spacing : 0
            Layout.leftMargin: VelmoraTheme.spacingLarge
            Layout.rightMargin: VelmoraTheme.spacingLarge
            spacing: 4
            Repeater {
                model: root.model.versionBanners
                delegate: VersionBannerRow {
                    required property var modelData
                    Layout.fillWidth: true
                    row: modelData
                    onActionTriggered: root.model.performBannerAction(modelData.kind)
                    onDismissed: root.model.dismissBanner(modelData.kind)
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: VelmoraTheme.spacingLarge
            spacing: VelmoraTheme.spacing

            Text {
                objectName: "projectName"
                textFormat: Text.PlainText
                text: root.model.projectName.length > 0 ? root.model.projectName : "No Logic project open"
                color: VelmoraTheme.textPrimary
                font.pixelSize: VelmoraTheme.fontTitle
            }
            Text {
                objectName: "liveAnalysis"
                textFormat: Text.PlainText
                text: root.model.livePluginCount === 1 ? "1 plug-in instance live"
                                                       : root.model.livePluginCount + " plug-in instances live"
                color: VelmoraTheme.liveAnalysisText
                font.pixelSize: VelmoraTheme.fontBody
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.fillHeight: true
                radius: VelmoraTheme.radius
                color: VelmoraTheme.surface
                border.color: VelmoraTheme.surfaceBorder
                ListView {
                    objectName: "trackList"
                    anchors.fill: parent
                    anchors.margins: VelmoraTheme.spacing
                    clip: true
                    model: root.model.trackNames
                    delegate: Text {
                        required property string modelData
                        textFormat: Text.PlainText
                        text: modelData
                        color: VelmoraTheme.textSecondary
                        font.pixelSize: VelmoraTheme.fontBody
                        height: 22
                    }
                }
            }
        }
    }
}
