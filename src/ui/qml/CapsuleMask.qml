import QtQuick

// The hit shape of a control clipped to a capsule (a circle when it is square): a point counts only
// inside the rounded ends, not in the corners of the control's box. Give it as the mouse area's
// containment mask.
QtObject {
    required property Item target

    function contains(point: point): bool {
        const radius = Math.min(target.width, target.height) / 2
        const x = Math.min(Math.max(point.x, radius), target.width - radius)
        const y = Math.min(Math.max(point.y, radius), target.height - radius)
        const dx = point.x - x
        const dy = point.y - y
        return point.x >= 0 && point.y >= 0 && point.x <= target.width && point.y <= target.height
            && dx * dx + dy * dy <= radius * radius
    }
}
