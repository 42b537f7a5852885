import QtQuick

// The hit shape of a control clipped to a rounded rectangle: a point counts only inside the rounded
// corners, not in the corners of the control's box. The radius is half the shorter side unless
// given: a capsule, or a circle when the control is square. Give it as the mouse area's containment
// mask.
QtObject {
    required property Item target
    property real radius: Math.min(target.width, target.height) / 2

    function contains(point: point): bool {
        const r = Math.min(radius, target.width / 2, target.height / 2)
        const x = Math.min(Math.max(point.x, r), target.width - r)
        const y = Math.min(Math.max(point.y, r), target.height - r)
        const dx = point.x - x
        const dy = point.y - y
        return point.x >= 0 && point.y >= 0 && point.x <= target.width && point.y <= target.height
            && dx * dx + dy * dy <= r * r
    }
}
