import QtQuick

// The strip picture of the tutorial's second page, 214 × 349 points: a track's channel strip
// (left) and the Stereo Out (right), each with the companion plug-in in an insert slot. The
// tutorial's arrows end at (200, 172), the Stereo Out's slot, and at (82, 308), the track's slot.
Rectangle {
    width: 214
    height: 349
    color: "#1b1c21"

    component Slot: Rectangle {
        property string label
        property bool companion: false
        width: parent.width - 12
        x: 6
        height: 18
        radius: 3
        color: companion ? "#3b5bdb" : "#2c2f38"
        border.color: companion ? "#8da2ff" : "#3a3e49"
        border.width: 1
        Text {
            anchors.centerIn: parent
            text: parent.label
            color: parent.companion ? "white" : "#c8cbd4"
            font.pixelSize: 9
            font.bold: parent.companion
        }
    }

    component Strip: Rectangle {
        property string name
        property color tint
        property var slots: []
        property int companionAt: -1
        property int slotTop: 60
        width: 103
        height: 349
        color: "#25272e"
        border.color: "#33363f"
        Text { x: 8; y: parent.slotTop - 14; text: "Audio FX"; color: "#8a8f9c"; font.pixelSize: 8 }
        Repeater {
            model: parent.slots.length
            Slot {
                required property int index
                y: parent.slotTop + index * 22
                label: parent.slots[index]
                companion: index === parent.companionAt
            }
        }
        // The fader's track and cap.
        Rectangle { x: parent.width / 2 - 2; y: 20; width: 4; height: parent.slotTop - 36; radius: 2; color: "#3a3e49" }
        Rectangle { x: parent.width / 2 - 10; y: 20 + (parent.slotTop - 36) * 0.35; width: 20; height: 10; radius: 2; color: "#9aa0ad" }
        Rectangle { x: 8; y: parent.height - 30; width: parent.width - 16; height: 22; radius: 3; color: parent.tint
            Text { anchors.centerIn: parent; text: parent.parent.name; color: "white"; font.pixelSize: 10; font.bold: true }
        }
    }

    Row {
        spacing: 8
        Strip {
            name: "Lead Vox"
            tint: "#8a5cf6"
            slotTop: 255
            slots: ["Channel EQ", "Compressor", "Velmora", ""]
            companionAt: 2
        }
        Strip {
            name: "Stereo Out"
            tint: "#5a6170"
            slotTop: 119
            slots: ["Channel EQ", "Limiter", "Velmora", ""]
            companionAt: 2
        }
    }
}
