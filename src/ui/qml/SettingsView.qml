import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic

// The settings sheet: the account (signed-in address, dashboard, re-run setup), the window and
// privacy preferences, and signing out after a confirmation. Each toggle stores its value when
// the user changes it.
Rectangle {
    id: sheet
    // What the sheet is called, shown at its top and read out by assistive technology.
    readonly property string title: "Settings"
    required property QtObject signIn
    required property QtObject settings
    property bool canRerunSetup: true
    signal closeRequested()
    // Re-run setup: the host runs it and then closes the sheet. Running it hides the main body and
    // this sheet with it, so the sheet touches nothing of its own once it has asked.
    signal rerunSetupRequested()
    implicitWidth: 360
    implicitHeight: 600
    color: VelmoraTheme.background
    clip: true
    focus: true
    // Escape answers the sign-out question when it is asked (as Cancel), else closes the sheet.
    Keys.onEscapePressed: {
        if (confirmation.visible) confirmation.visible = false
        else sheet.closeRequested()
    }

    Component.onCompleted: settings.load()

    component Divider: Rectangle {
        property real inset: 0
        Layout.fillWidth: true
        Layout.leftMargin: inset
        implicitHeight: 1
        color: Qt.rgba(1, 1, 1, 0.06)
    }
    component Caption: Text {
        font.pixelSize: 10
        font.weight: Font.Medium
        font.letterSpacing: 0.4
        font.capitalization: Font.AllUppercase
        color: VelmoraTheme.textSecondary
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 14
            Layout.bottomMargin: 14
            Text { text: sheet.title; color: "white"; font.pixelSize: 15; font.weight: Font.DemiBold }
            Item { Layout.fillWidth: true }
            CloseGlyph {
                objectName: "closeSettings"
                accessibleName: "Close"
                implicitWidth: 22
                implicitHeight: 22
                symbolSize: 11
                onClicked: sheet.closeRequested()
            }
        }
        Divider {}

        ColumnLayout {
            Layout.fillWidth: true
            Layout.topMargin: 6
            Layout.bottomMargin: 6
            spacing: 0
            ColumnLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.topMargin: 10
                Layout.bottomMargin: 10
                spacing: 3
                Caption { text: "Signed in as" }
                // One line, cut in the middle when too long (a TextEdit cannot elide, so it shows the
                // cut text); it stays selectable, and a copy of a cut address copies it whole.
                TextEdit {
                    id: emailField
                    objectName: "signedInEmail"
                    horizontalAlignment: TextEdit.AlignLeft
                    readonly property string address: sheet.signIn.userEmail.length > 0 ? sheet.signIn.userEmail
                                                                                         : "\u2014"
                    readonly property bool cut: emailMetrics.elidedText !== address
                    Layout.fillWidth: true
                    Layout.preferredWidth: 0
                    readOnly: true
                    selectByMouse: true
                    textFormat: TextEdit.PlainText
                    text: emailMetrics.elidedText
                    color: "white"
                    font.pixelSize: 13
                    wrapMode: TextEdit.NoWrap
                    clip: true
                    TextMetrics {
                        id: emailMetrics
                        font: emailField.font
                        text: emailField.address
                        elide: Qt.ElideMiddle
                        elideWidth: Math.max(0, emailField.width - 1)
                    }
                    TextEdit {
                        id: wholeAddress
                        visible: false
                        textFormat: TextEdit.PlainText
                        text: emailField.address
                    }
                    Keys.onPressed: (event) => {
                        if (!event.matches(StandardKey.Copy) || !cut || selectedText.length === 0) return
                        wholeAddress.selectAll()
                        wholeAddress.copy()
                        event.accepted = true
                    }
                }
            }
            Divider { inset: 20; color: Qt.rgba(1, 1, 1, 0.04) }
            SettingsRow {
                objectName: "dashboardRow"
                Layout.fillWidth: true
                symbol: "arrow.up.right.square"
                label: "Open Dashboard"
                caption: sheet.settings.dashboardCaption
                onClicked: sheet.settings.openDashboard()
            }
            Divider { visible: sheet.canRerunSetup; inset: 20; color: Qt.rgba(1, 1, 1, 0.04) }
            SettingsRow {
                objectName: "rerunSetupRow"
                visible: sheet.canRerunSetup
                Layout.fillWidth: true
                symbol: "arrow.clockwise"
                label: "Re-run setup"
                caption: "First-launch wizard"
                onClicked: sheet.rerunSetupRequested()
            }
        }
        // The preferences take the height the account card and the sign-out row leave; where a font
        // draws them taller than that, they scroll above the sign-out row rather than push it out of
        // the sheet, and their scroll bar shows that there is more.
        Flickable {
            id: preferencesScroll
            objectName: "preferences"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentHeight: preferences.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            ScrollBar.vertical: OverflowScrollBar { objectName: "preferencesScrollBar" }
            ScrollsToFocus { flickable: preferencesScroll }
            ColumnLayout {
                id: preferences
                width: parent.width
                spacing: 0
                Divider {}

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 20
                    Layout.rightMargin: 20
                    Layout.topMargin: 14
                    Layout.bottomMargin: 14
                    spacing: 8
                    Caption { text: "Window" }
                    SettingsToggle {
                        objectName: "sideBySide"
                        Layout.fillWidth: true
                        label: "Arrange Logic and Velmora side by side when Velmora opens"
                        help: "Velmora takes a column on the right, about a fifth of the screen and never narrower than the chat needs, and Logic takes the rest. You can also do it any time from Window \u2192 Arrange Logic and Velmora Side by Side."
                        checked: sheet.settings.sideBySideOnLaunch
                        onToggled: value => sheet.settings.sideBySideOnLaunch = value
                    }
                }
                Divider {}

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 20
                    Layout.rightMargin: 20
                    Layout.topMargin: 14
                    Layout.bottomMargin: 14
                    spacing: 8
                    Caption { text: "Privacy" }
                    SettingsToggle {
                        objectName: "shareConversations"
                        Layout.fillWidth: true
                        label: "Share conversations to help improve Velmora"
                        help: "On by default. When on, your messages and the actions Velmora takes are shared with our team so we can review and improve the product. Turn this off any time to keep everything local."
                        checked: sheet.settings.shareConversations
                        onToggled: value => sheet.settings.shareConversations = value
                    }
                    SettingsToggle {
                        objectName: "audioAnalysis"
                        Layout.fillWidth: true
                        Layout.topMargin: 6
                        label: "Audio analysis"
                        help: "Lets Velmora send short playback clips to an AI model when you ask for a listen."
                        checked: sheet.settings.audioAnalysisEnabled
                        onToggled: value => sheet.settings.audioAnalysisEnabled = value
                    }
                }

            }
        }
        Divider {}

        HoverButton {
            id: signOutRow
            objectName: "signOutRow"
            accessibleName: "Sign Out"
            Layout.fillWidth: true
            // Padded 14 above and below, never squeezed.
            implicitHeight: signOutLine.implicitHeight + 28
            Layout.minimumHeight: implicitHeight
            implicitWidth: 0
            focusSpread: 0
            onClicked: confirmation.visible = true
            Rectangle {
                anchors.fill: parent
                color: signOutRow.isHovered ? Qt.rgba(1, 0.23, 0.19, 0.08) : "transparent"
            }
            RowLayout {
                id: signOutLine
                anchors.fill: parent
                anchors.leftMargin: 20
                anchors.rightMargin: 20
                spacing: 10
                property color tint: Qt.rgba(1, 0.23, 0.19, signOutRow.isHovered ? 1.0 : 0.85)
                SymbolIcon { symbol: "rectangle.portrait.and.arrow.right"; size: 13; color: signOutLine.tint }
                Text { text: "Sign Out"; font.pixelSize: 13; font.weight: Font.Medium; color: signOutLine.tint }
                Item { Layout.fillWidth: true }
            }
        }
    }

    // The sign-out confirmation: while it is asked, the keyboard stays on its two buttons.
    KeyboardFence {
        region: confirmation
        covered: sheet
        active: confirmation.visible
        returnTo: signOutRow
    }
    Rectangle {
        id: confirmation
        objectName: "signOutConfirmation"
        visible: false
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.55)
        MouseArea { anchors.fill: parent }
        Rectangle {
            anchors.centerIn: parent
            width: parent.width - 60
            implicitHeight: confirmColumn.implicitHeight + 40
            radius: 12
            color: VelmoraTheme.surface
            border.color: VelmoraTheme.surfaceBorder
            ColumnLayout {
                id: confirmColumn
                anchors.fill: parent
                anchors.margins: 20
                spacing: 10
                Text {
                    Layout.fillWidth: true
                    text: "Sign out of Velmora?"
                    color: "white"
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    horizontalAlignment: Text.AlignHCenter
                }
                Text {
                    Layout.fillWidth: true
                    text: "You'll need to sign back in to use AI features."
                    color: VelmoraTheme.textSecondary
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: 6
                    spacing: 10
                    DialogButton {
                        objectName: "cancelSignOut"
                        Layout.fillWidth: true
                        label: "Cancel"
                        onClicked: confirmation.visible = false
                    }
                    DialogButton {
                        objectName: "confirmSignOut"
                        Layout.fillWidth: true
                        label: "Sign Out"
                        destructive: true
                        onClicked: {
                            confirmation.visible = false
                            sheet.signIn.signOut()
                            sheet.closeRequested()
                        }
                    }
                }
            }
        }
    }
}
