import QtQuick

// The menu picture of the tutorial's last page, 246 × 200 points: Velmora's Window menu open, with
// the item that arranges the two windows; the tutorial's arrow ends on it at (203, 153).
Rectangle {
    width: 246
    height: 200
    color: "#2d3440"

    Rectangle {
        width: parent.width; height: 22; color: "#1d2128"
        Row {
            x: 10; anchors.verticalCenter: parent.verticalCenter; spacing: 14
            Repeater {
                model: ["Velmora", "File", "Edit", "Window", "Help"]
                Rectangle {
                    required property string modelData
                    width: label.implicitWidth + 8; height: 16; radius: 3
                    color: modelData === "Window" ? "#3b5bdb" : "transparent"
                    Text { id: label; anchors.centerIn: parent; text: parent.modelData; color: "white"; font.pixelSize: 10; font.bold: parent.modelData === "Velmora" }
                }
            }
        }
    }

    Rectangle {
        x: 8; y: 22; width: 212; height: 174; radius: 6
        color: "#262830"
        border.color: "#44474f"
        Column {
            x: 4; y: 3; width: parent.width - 8
            Repeater {
                model: ["Minimize", "Zoom", "Fill", "-", "Bring All to Front", "Velmora", "-", "Arrange Logic and Velmora Side by Side", "-", "Logic Pro"]
                Item {
                    required property string modelData
                    width: parent.width
                    height: modelData === "-" ? 9 : 20
                    Rectangle { visible: parent.modelData === "-"; anchors.centerIn: parent; width: parent.width - 12; height: 1; color: "#44474f" }
                    Rectangle {
                        visible: parent.modelData.startsWith("Arrange")
                        anchors.fill: parent; radius: 4; color: "#3b5bdb"
                    }
                    Text {
                        visible: parent.modelData !== "-"
                        x: 10; anchors.verticalCenter: parent.verticalCenter
                        text: parent.modelData
                        color: "white"
                        font.pointSize: 7.2
                    }
                }
            }
        }
    }
}
