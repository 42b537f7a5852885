import QtQuick
import QtQuick.Layouts
import Velmora.Chat

// Plan card below an assistant reply: PLAN/DONE tag, title, move count, moves bucketed by
// plug-in/slot with status and note, and the "Good to go?" row while awaiting the user. For a
// landed plan the header toggles the move list, and expanding scrolls the transcript to the
// card's bottom. Content comes from C++ (`PlanCard`); the card only tracks expansion and hover.
Column {
    id: card
    property var plan: null
    property bool canAnswer: false
    property string chatLanguage: "en"
    // The transcript's ListView, or null outside a transcript: nothing scrolls then.
    property var scrollTarget: null
    property var expandedByUser: undefined
    // The part of the card on screen, in the card's own coordinates: the items of a group of moves
    // are made only while it is near it. Unset, the whole card is.
    property real shownTop: -Infinity
    property real shownBottom: Infinity
    readonly property real rowMargin: 400
    readonly property bool hoveringHeader: header.isHovered
    signal answered(bool yes)
    signal openAddressRequested(string address)

    readonly property color landedGreen: Qt.rgba(0.49, 0.84, 0.66, 1)
    readonly property var state_: PlanCard.card(plan, expandedByUser, canAnswer, chatLanguage,
                                               VelmoraTheme.liveAnalysisText.toString())
    readonly property bool landed: state_.landed
    readonly property bool expanded: state_.expanded
    // The move list opens and closes with the header's toggle.
    readonly property OpeningAmount opening: OpeningAmount {
        open: card.expanded
        duration: 150
        easingType: Easing.OutQuad
    }

    function toggle() {
        var wasOpen = expanded
        opening.animated(() => expandedByUser = !wasOpen)
        if (!wasOpen && scrollTarget) scrollTimer.restart()
    }
    function openLink(link) {
        var address = ChatText.openableAddress(link)
        if (address.length > 0) openAddressRequested(address)
    }

    spacing: 0
    topPadding: 12

    // The delayed scroll belongs to the card: it goes when the card goes.
    Timer {
        id: scrollTimer
        interval: 180
        onTriggered: {
            var list = card.scrollTarget
            if (!list || !list.contentItem) return
            var end = endAnchor.mapToItem(list.contentItem, 0, endAnchor.height)
            var bottom = list.contentY + list.height
            if (end.y > bottom) {
                scrollAnimation.to = end.y - list.height
                scrollAnimation.target = list
                scrollAnimation.restart()
            }
        }
    }
    NumberAnimation {
        id: scrollAnimation
        property: "contentY"
        duration: 200
        easing.type: Easing.OutQuad
    }

    Rectangle { width: card.width; height: 1; color: Qt.rgba(1, 1, 1, 0.1) }
    Item { width: 1; height: 10 }

    // Header: tag, title, spacer, count pill.
    HoverButton {
        id: header
        objectName: "planHeader"
        accessibleName: card.state_.title
        width: card.width
        height: headerRow.implicitHeight + 2 + 8 * card.opening.amount
        // A plan still coming in does not open yet: Tab passes over it, and it keeps its look.
        enabled: card.landed
        opacity: 1
        focusRadius: 6
        onClicked: card.toggle()
        RowLayout {
            id: headerRow
            width: parent.width
            spacing: 8
            Rectangle {
                Layout.alignment: Qt.AlignVCenter
                implicitWidth: tagText.implicitWidth + 12
                implicitHeight: tagText.implicitHeight + 5
                radius: 4
                color: card.landed ? Qt.rgba(0.49, 0.84, 0.66, 0.1) : Qt.rgba(1, 1, 1, 0.1)
                Text {
                    id: tagText
                    objectName: "planTag"
                    anchors.centerIn: parent
                    textFormat: Text.PlainText
                    text: card.state_.tag
                    font.family: "monospace"
                    font.pointSize: VelmoraTheme.fontPoints(9.5)
                    font.bold: true
                    font.letterSpacing: 0.8
                    color: card.landed ? card.landedGreen : Qt.rgba(1, 1, 1, 0.75)
                }
            }
            Text {
                objectName: "planTitle"
                horizontalAlignment: Text.AlignLeft
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: card.state_.title
                wrapMode: Text.Wrap
                font.pointSize: VelmoraTheme.fontPoints(12.5)
                font.weight: Font.DemiBold
                color: Qt.rgba(1, 1, 1, 0.9)
            }
            Item { Layout.minimumWidth: 6; Layout.preferredWidth: 6 }
            Rectangle {
                Layout.alignment: Qt.AlignVCenter
                implicitWidth: pill.implicitWidth + (card.landed ? 14 : 0)
                implicitHeight: pill.implicitHeight + (card.landed ? 6 : 0)
                radius: 5
                color: card.landed ? Qt.rgba(1, 1, 1, card.hoveringHeader ? 0.12 : 0.07) : "transparent"
                Row {
                    id: pill
                    anchors.centerIn: parent
                    spacing: 5
                    readonly property color tone: card.landed && card.hoveringHeader ? Qt.rgba(1, 1, 1, 0.75)
                                                                                       : Qt.rgba(1, 1, 1, 0.45)
                    Text {
                        objectName: "planCount"
                        anchors.verticalCenter: parent.verticalCenter
                        textFormat: Text.PlainText
                        text: card.state_.countText
                        font.family: "monospace"
                        font.pointSize: VelmoraTheme.fontPoints(10.5)
                        color: pill.tone
                    }
                    SymbolIcon {
                        objectName: "planChevron"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: card.landed
                        symbol: "chevron.right"
                        size: 8.5
                        font.weight: Font.DemiBold
                        color: pill.tone
                        // Turns with the opening, so it moves only when the move list does.
                        rotation: 90 * card.opening.amount
                    }
                }
            }
        }
    }

    // Moves, grouped by plug-in and slot.
    Item {
        id: movesBox
        objectName: "planMovesBox"
        visible: card.opening.shown
        width: card.width
        height: movesColumn.implicitHeight * card.opening.amount
        opacity: card.opening.amount
        clip: true
        Column {
            id: movesColumn
            objectName: "planMoves"
            width: card.width
            Repeater {
                model: card.opening.shown ? card.state_.groups : []
                // A group makes its items only while it is near the part of the card on screen; elsewhere it
                // keeps the height they had at this width, or an estimate until they have been made.
                delegate: Item {
                    id: groupSlot
                    required property var modelData
                    width: card.width
                    property real madeHeight: -1
                    property real madeAtWidth: -1
                    readonly property real slotTop: movesBox.y + y
                    readonly property bool near: slotTop + height >= card.shownTop - card.rowMargin
                                                 && slotTop <= card.shownBottom + card.rowMargin
                    // Follows `near` a moment later, since making the items changes the height it reads.
                    property bool wanted: false
                    onNearChanged: followLater.restart()
                    Timer {
                        id: followLater
                        interval: 0
                        onTriggered: groupSlot.wanted = groupSlot.near
                    }
                    Component.onCompleted: wanted = near
                    function estimate() {
                        var moves = modelData.moves
                        var h = 16 + 7 + 12
                        for (var i = 0; i < moves.length; ++i) h += 16 + 7 + (moves[i].hasNote ? 18 : 0)
                        return h
                    }
                    height: groupLoader.item ? groupLoader.item.implicitHeight
                          : madeAtWidth === width ? madeHeight : estimate()
                    Loader {
                        id: groupLoader
                        active: groupSlot.wanted
                        width: parent.width
                        sourceComponent: Column {
                            id: group
                            readonly property var modelData: groupSlot.modelData
                            onImplicitHeightChanged: {
                                groupSlot.madeHeight = implicitHeight
                                groupSlot.madeAtWidth = width
                            }
                            width: card.width
                            spacing: 7
                            bottomPadding: 12
                            Row {
                                id: heading
                                spacing: 6
                                // The name wraps within the width beside the slot tag, and the tag follows
                                // the name's widest line.
                                Item {
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: pluginName.contentWidth
                                    height: pluginName.height
                                    Text {
                                        id: pluginName
                                        objectName: "groupPlugin"
                                        horizontalAlignment: Text.AlignLeft
                                        width: Math.min(implicitWidth, group.width
                                                        - (slotTag.visible ? slotTag.width + heading.spacing : 0))
                                        wrapMode: Text.Wrap
                                        textFormat: Text.PlainText
                                        text: group.modelData.plugin
                                        font.pointSize: VelmoraTheme.fontPoints(11.5)
                                        font.weight: Font.DemiBold
                                        color: Qt.rgba(1, 1, 1, 0.75)
                                    }
                                }
                                Rectangle {
                                    id: slotTag
                                    objectName: "groupSlot"
                                    visible: group.modelData.slotText.length > 0
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: slotText.implicitWidth + 10
                                    height: slotText.implicitHeight + 3
                                    radius: 4
                                    color: Qt.rgba(1, 1, 1, 0.07)
                                    Text {
                                        id: slotText
                                        anchors.centerIn: parent
                                        textFormat: Text.PlainText
                                        text: group.modelData.slotText
                                        font.family: "monospace"
                                        font.pixelSize: 10
                                        color: Qt.rgba(1, 1, 1, 0.45)
                                    }
                                }
                            }
                            Repeater {
                                model: group.modelData.moves
                                delegate: Row {
                                    id: moveRow
                                    required property var modelData
                                    width: group.width
                                    spacing: 8
                                    Item {
                                        width: 12
                                        height: changeText.font.pixelSize * 1.3
                                        SymbolIcon {
                                            anchors.centerIn: parent
                                            visible: moveRow.modelData.mark !== "pending"
                                            symbol: moveRow.modelData.mark === "done" ? "checkmark"
                                                  : moveRow.modelData.mark === "failed" ? "minus" : "hand.point.up.left"
                                            size: 9
                                            font.weight: moveRow.modelData.mark === "yours" ? Font.DemiBold : Font.Bold
                                            color: moveRow.modelData.mark === "done" ? card.landedGreen
                                                 : moveRow.modelData.mark === "failed" ? Qt.rgba(1, 1, 1, 0.45)
                                                                                        : Qt.rgba(1, 1, 1, 0.55)
                                        }
                                        Rectangle {
                                            anchors.centerIn: parent
                                            visible: moveRow.modelData.mark === "pending"
                                            width: 4
                                            height: 4
                                            radius: 2
                                            color: Qt.rgba(1, 1, 1, 0.3)
                                        }
                                    }
                                    Column {
                                        width: moveRow.width - 20
                                        spacing: 2
                                        Text {
                                            id: changeText
                                            objectName: "moveChange"
                                            horizontalAlignment: Text.AlignLeft
                                            width: parent.width
                                            textFormat: Text.PlainText
                                            text: moveRow.modelData.change
                                            wrapMode: Text.Wrap
                                            font.family: "monospace"
                                            font.pixelSize: 12
                                            color: moveRow.modelData.mark === "failed" ? Qt.rgba(0.49, 0.84, 0.66, 0.5)
                                                                                        : card.landedGreen
                                        }
                                        Text {
                                            objectName: "moveNote"
                                            horizontalAlignment: Text.AlignLeft
                                            visible: moveRow.modelData.hasNote
                                            width: parent.width
                                            textFormat: Text.RichText
                                            // Links take the theme's accent; the markup is the parser's own, its
                                            // texts already escaped, so only its tags can match here.
                                            text: moveRow.modelData.hasNote
                                                  ? moveRow.modelData.noteRichText.replace(/<a href=/g,
                                                        "<a style=\"color:" + VelmoraTheme.primaryButtonHover + "\" href=")
                                                  : ""
                                            wrapMode: Text.Wrap
                                            font.pointSize: VelmoraTheme.fontPoints(11.5)
                                            color: Qt.rgba(1, 1, 1, 0.55)
                                            linkColor: VelmoraTheme.primaryButtonHover
                                            onLinkActivated: (link) => card.openLink(link)
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
            Item { id: endAnchor; objectName: "planEnd"; width: 1; height: 1 }
        }
    }

    // The answer row.
    Column {
        visible: card.state_.showsAnswerRow
        width: card.width
        Rectangle { width: card.width; height: 1; color: Qt.rgba(1, 1, 1, 0.1) }
        Item { width: 1; height: 10 }
        RowLayout {
            width: card.width
            spacing: 8
            Text {
                textFormat: Text.PlainText
                text: card.state_.goodToGo
                font.pointSize: VelmoraTheme.fontPoints(12.5)
                font.weight: Font.Medium
                color: Qt.rgba(1, 1, 1, 0.85)
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
            HoverButton {
                objectName: "planNo"
                accessibleName: noText.text
                focusRadius: 7
                implicitWidth: noText.implicitWidth + 28
                implicitHeight: noText.implicitHeight + 12
                onClicked: card.answered(false)
                Rectangle {
                    anchors.fill: parent
                    radius: 7
                    color: Qt.rgba(1, 1, 1, 0.08)
                    Text {
                        id: noText
                        anchors.centerIn: parent
                        textFormat: Text.PlainText
                        text: card.state_.no
                        font.pointSize: VelmoraTheme.fontPoints(12.5)
                        font.weight: Font.Medium
                        color: Qt.rgba(1, 1, 1, 0.85)
                    }
                }
            }
            HoverButton {
                objectName: "planYes"
                accessibleName: yesText.text
                focusRadius: 7
                implicitWidth: yesText.implicitWidth + 28
                implicitHeight: yesText.implicitHeight + 12
                helpText: "\u2318\u21a9"
                onClicked: card.answered(true)
                Rectangle {
                    anchors.fill: parent
                    radius: 7
                    color: VelmoraTheme.userBubble
                    Text {
                        id: yesText
                        anchors.centerIn: parent
                        textFormat: Text.PlainText
                        text: card.state_.yesDoIt
                        font.pointSize: VelmoraTheme.fontPoints(12.5)
                        font.weight: Font.DemiBold
                        color: "white"
                    }
                }
            }
        }
        Shortcut {
            sequence: "Ctrl+Return"
            enabled: card.state_.showsAnswerRow
            onActivated: card.answered(true)
        }
    }
}
