import QtQuick
import Velmora.Setup

// A picture of the application's bundle by name, filling the frame it is given (cropped, aspect
// kept); a faint placeholder of the same frame when the bundle has no such picture.
Item {
    id: picture
    property string name
    property real radius: 8
    readonly property string source: Tutorial.pictureSource(name)

    clip: true
    Image {
        anchors.fill: parent
        visible: picture.source !== ""
        source: picture.source
        fillMode: Image.PreserveAspectCrop
        smooth: true
        mipmap: true
    }
    Rectangle {
        objectName: "placeholder"
        anchors.fill: parent
        visible: picture.source === ""
        radius: picture.radius
        color: Qt.rgba(1, 1, 1, 0.04)
    }
}
