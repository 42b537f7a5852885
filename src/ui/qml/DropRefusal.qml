import QtQuick

// Covers what lies beneath it for drags as a panel laid over it does for clicks: a drag coming over it
// is held here, so nothing beneath sees it, and refused, so its source is told nothing was done with
// its data (a source told "moved" deletes its original) and its cursor shows no drop. Accepting the
// drop with no action would be no refusal: a source in another process reads that as a copy.
DropArea {
    onEntered: (drag) => drag.accepted = true
    onPositionChanged: (drag) => drag.accepted = false
    onDropped: (drop) => drop.accepted = false
}
