import QtQuick
import Velmora.Setup

// A picture of the application's bundle by name, filling the frame it is given (cropped, aspect
// kept) and cut to a rounded rectangle of `radius`; a faint placeholder of the same shape when the
// bundle has no such picture.
Item {
    id: picture
    property string name
    property real radius: 8
    readonly property string source: Tutorial.pictureSource(name)

    // Loaded for its size and pixels only; the canvas draws it.
    Image {
        id: loaded
        visible: false
        source: picture.source
        onStatusChanged: if (status === Image.Ready) canvas.requestPaint()
    }
    Canvas {
        id: canvas
        objectName: "picture"
        anchors.fill: parent
        visible: picture.source !== ""
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            if (loaded.status !== Image.Ready || width <= 0 || height <= 0) return
            const r = Math.min(picture.radius, width / 2, height / 2)
            ctx.beginPath()
            ctx.roundedRect(0, 0, width, height, r, r)
            ctx.clip()
            // Fill the frame keeping the aspect: the overflow of the longer side is cut evenly.
            const iw = loaded.sourceSize.width, ih = loaded.sourceSize.height
            const scale = Math.max(width / iw, height / ih)
            const sw = width / scale, sh = height / scale
            ctx.drawImage(loaded, (iw - sw) / 2, (ih - sh) / 2, sw, sh, 0, 0, width, height)
        }
    }
    Rectangle {
        objectName: "placeholder"
        anchors.fill: parent
        visible: picture.source === ""
        radius: picture.radius
        color: Qt.rgba(1, 1, 1, 0.04)
    }
}
