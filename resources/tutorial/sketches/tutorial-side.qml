import QtQuick

// The side picture of the tutorial's last page, 356 × 230 points: a screen with Logic's window on
// the left and Velmora's column on the right.
Rectangle {
    width: 356
    height: 230
    color: "#2d3440"

    // The menu bar.
    Rectangle { width: parent.width; height: 10; color: "#1d2128" }

    // Logic's main window: control bar, track headers, regions.
    Rectangle {
        x: 6; y: 16; width: 226; height: 208; radius: 4
        color: "#202227"
        border.color: "#3a3d45"
        Rectangle { x: 0; y: 0; width: parent.width; height: 16; radius: 4; color: "#2b2e35"
            Row { x: 6; y: 5; spacing: 4
                Repeater { model: ["#ff5f57", "#febc2e", "#28c840"]; Rectangle { required property string modelData; width: 6; height: 6; radius: 3; color: modelData } }
            }
            Text { anchors.centerIn: parent; text: "Logic Pro"; color: "#9aa0ad"; font.pixelSize: 7 }
        }
        Repeater {
            model: [["Kick", "#3fa7f5", 0.05, 0.9], ["Bass", "#47c97e", 0.1, 0.75], ["Keys", "#f5b83f", 0.2, 0.6],
                    ["Lead Vox", "#8a5cf6", 0.25, 0.7], ["Backing", "#f56a8a", 0.45, 0.5], ["Stereo Out", "#5a6170", 0, 0]]
            Item {
                required property var modelData
                required property int index
                x: 0; y: 22 + index * 30; width: parent.width; height: 26
                Rectangle { x: 4; width: 52; height: 24; radius: 3; color: "#2b2e35"
                    Text { x: 5; anchors.verticalCenter: parent.verticalCenter; text: modelData[0]; color: "#c8cbd4"; font.pixelSize: 7 }
                }
                Rectangle {
                    visible: modelData[3] > 0
                    x: 60 + (parent.width - 66) * modelData[2]; width: (parent.width - 66) * modelData[3]; height: 24; radius: 3
                    color: modelData[1]; opacity: 0.75
                }
            }
        }
        Rectangle { x: 60 + (parent.width - 66) * 0.38; y: 18; width: 1; height: parent.height - 20; color: "white"; opacity: 0.7 }
    }

    // Velmora's column.
    Rectangle {
        x: 238; y: 16; width: 112; height: 208; radius: 4
        color: "#121216"
        border.color: "#3a3d45"
        Text { x: 8; y: 6; text: "Velmora"; color: "white"; font.pixelSize: 8; font.bold: true }
        Rectangle { x: 30; y: 26; width: 74; height: 26; radius: 7; color: "#375adc"
            Text { anchors.fill: parent; anchors.margins: 5; text: "The vocal sounds harsh."; wrapMode: Text.Wrap; color: "white"; font.pointSize: 5 }
        }
        Rectangle { x: 8; y: 60; width: 92; height: 52; radius: 7; color: "#23252d"
            Text { anchors.fill: parent; anchors.margins: 5; wrapMode: Text.Wrap; color: "#d8dae0"; font.pointSize: 5
                text: "I'd cut 3 dB around 3.2 kHz on Lead Vox with the Channel EQ. Shall I?" }
        }
        Rectangle { x: 62; y: 120; width: 42; height: 18; radius: 7; color: "#375adc"
            Text { anchors.centerIn: parent; text: "Yes"; color: "white"; font.pointSize: 5 }
        }
        Rectangle { x: 8; y: 182; width: 96; height: 18; radius: 6; color: "#23252d"; border.color: "#3a3d45"
            Text { x: 6; anchors.verticalCenter: parent.verticalCenter; text: "Ask about a track…"; color: "#80838f"; font.pointSize: 5 }
        }
    }
}
