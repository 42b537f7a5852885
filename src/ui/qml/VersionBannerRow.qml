import QtQuick
import QtQuick.Layouts

// One row of the version banner: amber when it nags, red when it blocks; an optional action
// button and, when dismissible, a close button.
Rectangle {
    id: bannerRow
    required property var row
    signal actionTriggered()
    signal dismissed()

    implicitHeight: content.implicitHeight + 12
    radius: 6
    color: row.blocking ? Qt.rgba(0.45, 0.1, 0.1, 0.5) : Qt.rgba(0.4, 0.27, 0.05, 0.45)
    border.width: 0.5
    border.color: row.blocking ? Qt.rgba(1.0, 0.4, 0.4, 0.4) : Qt.rgba(1.0, 0.78, 0.3, 0.3)

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 6
        anchors.bottomMargin: 6
        spacing: 8
        SymbolIcon {
            objectName: "bannerIcon"
            // The missing plug-in's row offers a download; the out-of-date rows an update.
            symbol: bannerRow.row.kind === 2 ? "square.and.arrow.down" : "arrow.up.circle"
            size: 12
            font.weight: Font.Medium
            color: bannerRow.row.blocking ? Qt.rgba(1.0, 0.4, 0.4, 1) : Qt.rgba(1.0, 0.78, 0.3, 1)
        }
        Text {
            objectName: "bannerText"
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            text: bannerRow.row.text
            color: Qt.rgba(1, 1, 1, 0.9)
            font.pixelSize: 11
        }
        HoverButton {
            objectName: "bannerAction"
            accessibleName: actionLabel.text
            visible: bannerRow.row.action.length > 0
            implicitWidth: actionLabel.implicitWidth + 16
            implicitHeight: actionLabel.implicitHeight + 6
            focusRadius: 4
            onClicked: bannerRow.actionTriggered()
            Rectangle {
                anchors.fill: parent
                radius: 4
                color: Qt.rgba(1, 1, 1, 0.18)
                Text {
                    id: actionLabel
                    anchors.centerIn: parent
                    textFormat: Text.PlainText
                    text: bannerRow.row.action
                    color: "white"
                    font.pixelSize: 11
                    font.weight: Font.Medium
                }
            }
        }
        HoverButton {
            objectName: "bannerDismiss"
            accessibleName: "Dismiss"
            visible: bannerRow.row.dismissible
            implicitWidth: closeIcon.implicitWidth + 8
            implicitHeight: closeIcon.implicitHeight + 8
            focusRadius: 4
            onClicked: bannerRow.dismissed()
            SymbolIcon {
                id: closeIcon
                anchors.centerIn: parent
                symbol: "xmark"
                size: 10
                font.weight: Font.Medium
                color: Qt.rgba(1, 1, 1, 0.5)
            }
        }
    }
}
