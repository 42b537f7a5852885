import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Chat

// Root content once signed in. Shows the first applicable of: setup wizard, Accessibility gate,
// tutorial, or the main layout (songs sidebar next to the top bar, banners, song page or chat).
// Also owns window-level UI state such as composer text and sidebar/sheet visibility.
Rectangle {
    id: root
    required property QtObject signIn
    required property QtObject model
    required property QtObject gates
    required property QtObject sidebar
    required property QtObject settings
    required property QtObject screenRecording
    required property QtObject logicVersion
    required property QtObject projectPage
    required property QtObject whatsNew
    // The setup wizard's session (its current controller); the setup screen shows the wizard over it.
    property QtObject onboarding: null
    property QtObject chat: null
    // The input shield's state (InputShieldIndicator): shown while the assistant drives Logic.
    property QtObject shield: null
    // The microphone's dictation, shared by the composer and the song page; none without it.
    property QtObject dictation: null

    property string messageText: ""
    property bool sidebarVisible: true
    // How far the sidebar is in, from 0 (out at the leading edge, faded) to 1; it follows
    // `sidebarVisible` through the transition when the change asked for one, at once otherwise.
    property real sidebarShown: sidebarVisible ? 1 : 0
    property bool sidebarAnimates: false
    // Set while the sidebar goes because the window turned narrow: it leaves from the column, so the
    // full-window overlay stays away during that transition.
    property bool sidebarLeavesColumn: false
    Behavior on sidebarShown {
        enabled: root.sidebarAnimates
        NumberAnimation {
            objectName: "sidebarTransition"
            duration: 180
            easing.type: Easing.InOutQuad
        }
    }
    function setSidebarVisible(visible, animated, leavesColumn) {
        sidebarAnimates = animated
        sidebarLeavesColumn = leavesColumn === true
        sidebarVisible = visible
    }
    property bool showingSettingsSheet: false
    // Set while a chat sent from the song page's box, which had the keyboard, waits for its composer.
    property bool keyboardToNewChat: false
    // The sidebar whose Settings row opened the settings sheet: the sheet is that sidebar's own and
    // goes with it (none once that sidebar is gone).
    property QtObject sidebarSettingsOwner: null
    readonly property bool sidebarShowsSettings: sidebarSettingsOwner !== null && sidebarSettingsOwner.showingSettings
    property bool showingFeedbackSheet: false
    property bool showingSongBriefEditor: false
    property bool showingClearChatConfirmation: false
    property bool showingChangeLedger: false
    readonly property string chatLanguage: chat !== null ? chat.chatLanguage : "en"
    readonly property bool inChat: sidebar.pageKind === "chat"
    readonly property int compactSidebarThreshold: 780
    readonly property bool narrow: width < compactSidebarThreshold
    readonly property bool mainBodyShown: gates.screen === "main"

    color: VelmoraTheme.background
    Component.onCompleted: VelmoraTheme.dressInWindowAppearance(root)

    // A change between narrow and wide shows or hides the sidebar; resizing within a range keeps it.
    // The window giving the view its first size is no such change: the sidebar is simply in place.
    onNarrowChanged: if (mainBodyShown) setSidebarVisible(!narrow, sized, narrow)
    property bool sized: false
    function markSized() { sized = true }
    onWidthChanged: if (width > 0 && !sized) Qt.callLater(markSized)

    // The menu's "Settings…" and "How Velmora Works"; ignored unless the main body is showing (this
    // view is there only while someone is signed in).
    function openSettings() {
        if (mainBodyShown) showingSettingsSheet = true
    }
    function openHowItWorks() {
        if (mainBodyShown) gates.reopenHowItWorks()
    }
    // The settings sheet's Re-run setup: the wizard is asked for first, then the sheet closes for
    // good. Asking hides the main body and unloads the sheet, so this runs here, not in the sheet.
    function rerunSetupFromSettings() {
        gates.rerunSetup()
        closeSettings()
    }
    function closeSettings() {
        showingSettingsSheet = false
        if (sidebarSettingsOwner !== null) sidebarSettingsOwner.showingSettings = false
    }

    Connections {
        target: root.gates
        function onSettingsRequested() { root.openSettings() }
        function onHowItWorksRequested() { root.openHowItWorks() }
    }
    // Words dictated into the composer are the composer's text here: they land whatever the screen
    // shows meanwhile (the chat pane, and the composer in it, may be rebuilt during a dictation).
    Connections {
        target: root.dictation
        function onTranscriptArrived(text, into) { if (into === "composer") root.messageText = text }
    }

    Loader {
        id: screen
        objectName: "screen"
        anchors.fill: parent
        sourceComponent: {
            switch (root.gates.screen) {
            case "setup": return setupScreen
            case "accessibility": return accessibilityScreen
            case "howItWorks": return howItWorksScreen
            default: return mainBody
            }
        }
    }

    Component {
        id: setupScreen
        Item {
            objectName: "setupScreen"
            Loader {
                anchors.fill: parent
                active: root.onboarding !== null && root.onboarding.controller !== null
                sourceComponent: OnboardingWizardView {
                    objectName: "setupWizard"
                    controller: root.onboarding.controller
                    // Leaving the finished wizard tells the chat setup is done and lowers the setup
                    // gate; the next gate or the main body follows.
                    onCompleted: {
                        if (root.chat !== null) root.chat.onboardingDidFinish()
                        root.gates.needsOnboarding = false
                    }
                }
            }
        }
    }
    Component {
        id: accessibilityScreen
        AccessibilityGateView {
            objectName: "accessibilityGate"
            gates: root.gates
        }
    }
    Component {
        id: howItWorksScreen
        HowItWorksView {
            objectName: "howItWorksScreen"
            paced: root.gates.howItWorksPaced
            onArrange: root.gates.arrangeFromTutorial()
            onDone: root.gates.finishHowItWorks()
        }
    }

    Component {
        id: mainBody
        Item {
            id: body
            objectName: "mainBody"

            // Each time the body comes on screen (at launch, and after the wizard, the Accessibility
            // gate or the tutorial): the threads and the open song are read again, then the layout
            // offer is considered.
            Component.onCompleted: {
                if (root.chat !== null) {
                    root.chat.loadConversations()
                    root.chat.considerLayoutOffer()
                }
                root.sidebar.reload()
                if (root.narrow) root.setSidebarVisible(false, false)
                if (!root.gates.needsOnboarding) root.whatsNew.mainBodyAppeared()
            }

            RowLayout {
                anchors.fill: parent
                spacing: 0

                // The column makes room as the sidebar moves in from the leading edge, fading in.
                Item {
                    id: sidebarPlace
                    visible: !root.narrow && (root.sidebarVisible || root.sidebarShown > 0)
                    Layout.preferredWidth: 210 * root.sidebarShown
                    Layout.fillHeight: true
                    clip: true
                    SidebarView {
                        id: columnSidebar
                        objectName: "sidebarColumn"
                        x: -210 * (1 - root.sidebarShown)
                        width: 210
                        height: parent.height
                        opacity: root.sidebarShown
                        model: root.sidebar
                        inWindow: !root.narrow && root.sidebarVisible
                        onShowingSettingsChanged: if (showingSettings) root.sidebarSettingsOwner = columnSidebar
                    }
                }
                // The rule fades with the sidebar's coming and going.
                Rectangle {
                    id: sidebarRule
                    objectName: "sidebarRule"
                    visible: !root.narrow && (root.sidebarVisible || root.sidebarShown > 0)
                    opacity: root.sidebarShown
                    Layout.preferredWidth: 1
                    Layout.fillHeight: true
                    color: Qt.rgba(1, 1, 1, 0.06)
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    spacing: 0

                    RowLayout {
                        id: topBar
                        objectName: "topBar"
                        // The width the back-to-song pill and the chat's title share: what the
                        // buttons, the spinner and the gaps between the items leave. Each text keeps
                        // its own width while the two fit; otherwise one narrower than its half keeps
                        // its width and leaves the rest to the other, and two wider ones get a half
                        // each.
                        // (Measured from the window's width, not the bar's own: the bar's width
                        // follows what its items ask for.)
                        readonly property real textRoom: {
                            var fixed = 0
                            var items = 3  // the pill, the title and the space after them
                            for (const control of [sidebarToggle, settingsButton, busySpinner, feedbackButton,
                                                   changeLedgerButton, chatMenuButton])
                                if (control.visible) { fixed += control.implicitWidth; ++items }
                            const sidebarWidth = sidebarPlace.visible ? sidebarPlace.Layout.preferredWidth
                                                                        + sidebarRule.Layout.preferredWidth : 0
                            const across = root.width - sidebarWidth - Layout.leftMargin - Layout.rightMargin
                            return Math.max(0, across - fixed - spacing * (items - 1))
                        }
                        function share(own, other) {
                            if (own + other <= textRoom) return own
                            const half = textRoom / 2
                            if (own <= half) return own
                            if (other <= half) return textRoom - other
                            return half
                        }
                        readonly property real backWidth: share(backToSong.naturalWidth, chatTitle.implicitWidth)
                        readonly property real titleWidth: share(chatTitle.implicitWidth, backToSong.naturalWidth)
                        Layout.fillWidth: true
                        Layout.leftMargin: 12
                        Layout.rightMargin: 12
                        Layout.topMargin: 8
                        Layout.bottomMargin: 6
                        spacing: 10
                        TopBarButton {
                            id: sidebarToggle
                            objectName: "sidebarToggle"
                            symbol: "sidebar.left"
                            iconSize: 13
                            tip: root.sidebarVisible ? "Hide songs sidebar" : "Show songs sidebar"
                            onClicked: root.setSidebarVisible(!root.sidebarVisible, true)
                        }
                        TopBarButton {
                            id: settingsButton
                            objectName: "settingsButton"
                            symbol: "gearshape"
                            iconSize: 13
                            tip: "Settings"
                            onClicked: root.showingSettingsSheet = true
                        }
                        HoverButton {
                            id: backToSong
                            objectName: "backToSong"
                            accessibleName: backLabel.text
                            // The chat's song: the thread's project, else the one detected in Logic.
                            readonly property string projectName: root.chat !== null ? root.chat.currentProjectName
                                                                                      : root.sidebar.pageProjectName
                            visible: root.inChat
                            // The pill's width with its label on one line, in whole points: the bar
                            // places its items on whole points, and a label given a fraction less
                            // than its own width would break onto a second line.
                            readonly property real naturalWidth: Math.ceil(backChevron.implicitWidth + 4
                                                                           + backLabel.implicitWidth + 16)
                            Layout.preferredWidth: topBar.backWidth
                            Layout.maximumWidth: topBar.backWidth
                            implicitWidth: naturalWidth
                            implicitHeight: backRow.implicitHeight + 8
                            // The capsule takes the clicks, not the corners of its box (a long name
                            // wrapped over lines makes them large).
                            capsuleShaped: true
                            helpText: ChatText.string(root.chatLanguage, "backToSong")
                            onClicked: root.sidebar.openProjectPage(backToSong.projectName.length > 0 ? backToSong.projectName : null)
                            Rectangle {
                                anchors.fill: parent
                                radius: height / 2
                                color: Qt.rgba(1, 1, 1, 0.04)
                            }
                            RowLayout {
                                id: backRow
                                anchors.centerIn: parent
                                width: parent.width - 16
                                spacing: 4
                                SymbolIcon {
                                    id: backChevron
                                    symbol: "chevron.left"
                                    size: 10
                                    font.weight: Font.DemiBold
                                    color: Qt.rgba(1, 1, 1, 0.5)
                                }
                                Text {
                                    id: backLabel
                                    objectName: "backToSongLabel"
                                    // What the pill leaves its label: the label's own width while it
                                    // fits (one line), else all of it, over as many lines as it takes.
                                    readonly property real room: backToSong.width - 16 - backChevron.implicitWidth - 4
                                    readonly property bool fits: implicitWidth <= room + 1
                                    Layout.preferredWidth: fits ? implicitWidth : room
                                    Layout.maximumWidth: Layout.preferredWidth
                                    textFormat: Text.PlainText
                                    text: backToSong.projectName.length > 0 ? backToSong.projectName
                                                                            : ChatText.string(root.chatLanguage, "noProject")
                                    color: Qt.rgba(1, 1, 1, 0.5)
                                    font.pixelSize: 12
                                    wrapMode: fits ? Text.NoWrap : Text.Wrap
                                    horizontalAlignment: Text.AlignLeft
                                }
                            }
                        }
                        Text {
                            id: chatTitle
                            objectName: "chatTitle"
                            visible: root.inChat
                            Layout.preferredWidth: topBar.titleWidth
                            Layout.maximumWidth: topBar.titleWidth
                            horizontalAlignment: Text.AlignLeft
                            textFormat: Text.PlainText
                            readonly property string title: root.chat !== null ? root.chat.currentThreadTitle
                                                                                : root.sidebar.chatTitle
                            text: title.length > 0 ? title : ChatText.string(root.chatLanguage, "chat")
                            color: Qt.rgba(1, 1, 1, 0.7)
                            font.pixelSize: 13
                            font.weight: Font.Medium
                            maximumLineCount: 1
                            elide: Text.ElideRight
                        }
                        Item { Layout.fillWidth: true }
                        BusySpinner {
                            id: busySpinner
                            objectName: "busySpinner"
                            visible: root.chat !== null && root.chat.isBusy
                            color: Qt.rgba(1, 1, 1, 0.7)
                            scale: 0.7
                        }
                        TopBarButton {
                            id: feedbackButton
                            objectName: "feedbackButton"
                            symbol: "exclamationmark.bubble"
                            tip: "Send feedback or report a bug"
                            onClicked: root.showingFeedbackSheet = true
                        }
                        TopBarButton {
                            id: changeLedgerButton
                            objectName: "changeLedgerButton"
                            visible: root.inChat && root.chat !== null
                            symbol: "clock.arrow.circlepath"
                            tip: ChatText.string(root.chatLanguage, "changesHelp")
                            onClicked: root.showingChangeLedger = true
                        }
                        TopBarButton {
                            id: chatMenuButton
                            objectName: "chatMenuButton"
                            accessibleName: "More"
                            visible: root.inChat && root.chat !== null
                            symbol: "ellipsis"
                            filled: true
                            iconOpacity: 0.4
                            // Below the button, its trailing edge under the button's: the menu
                            // opens towards the window rather than out of it.
                            onClicked: chatMenu.popup(chatMenuButton, chatMenuButton.width - chatMenu.width,
                                                      chatMenuButton.height + 4)
                            Menu {
                                id: chatMenu
                                objectName: "chatMenu"
                                MenuItem {
                                    objectName: "songBriefMenuItem"
                                    // A brief of blanks counts as written here.
                                    text: ChatText.string(root.chatLanguage,
                                        root.chat !== null && root.chat.songBrief.length > 0 ? "editSongBrief" : "addSongBrief")
                                    onTriggered: root.showingSongBriefEditor = true
                                    Accessible.name: text
                                }
                                MenuSeparator {}
                                MenuItem {
                                    objectName: "clearChatMenuItem"
                                    text: ChatText.string(root.chatLanguage, "clearChat")
                                    onTriggered: root.showingClearChatConfirmation = true
                                    Accessible.name: text
                                }
                            }
                        }
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        Layout.preferredHeight: 1
                        color: Qt.rgba(1, 1, 1, 0.05)
                    }

                    InputShieldBanner {
                        objectName: "inputShieldBanner"
                        Layout.fillWidth: true
                        Layout.preferredHeight: implicitHeight
                        shield: root.shield
                    }
                    Loader {
                        objectName: "layoutOfferPlace"
                        Layout.fillWidth: true
                        Layout.preferredHeight: item && item.visible ? item.implicitHeight : 0
                        active: root.chat !== null
                        sourceComponent: LayoutOfferBanner {
                            objectName: "layoutOfferBanner"
                            chat: root.chat
                        }
                    }
                    Loader {
                        objectName: "pluginMissingPlace"
                        Layout.fillWidth: true
                        Layout.preferredHeight: item && item.visible ? item.implicitHeight : 0
                        active: root.chat !== null
                        sourceComponent: PluginMissingBanner {
                            objectName: "pluginMissingBanner"
                            chat: root.chat
                        }
                    }

                    ServerBindBanner {
                        objectName: "serverBindBanner"
                        Layout.fillWidth: true
                        bannerState: root.model.serverBindBanner
                    }
                    ScreenRecordingBanner {
                        objectName: "screenRecordingBanner"
                        Layout.fillWidth: true
                        bannerState: root.screenRecording
                    }

                    Loader {
                        objectName: "pageContent"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        sourceComponent: root.sidebar.pageKind === "chat" ? chatPaneComponent : projectPageComponent
                    }
                }
            }

            // In a narrow window the sidebar, when called up, covers the whole body; it only slides.
            SidebarView {
                id: overlaySidebar
                objectName: "sidebarOverlay"
                visible: root.narrow && (root.sidebarVisible || (root.sidebarShown > 0 && !root.sidebarLeavesColumn))
                x: -width * (1 - root.sidebarShown)
                width: parent.width
                height: parent.height
                model: root.sidebar
                inWindow: root.narrow && root.sidebarVisible
                onNavigated: root.setSidebarVisible(false, false)
                onShowingSettingsChanged: if (showingSettings) root.sidebarSettingsOwner = overlaySidebar
                // Escape puts it away as the toggle it covers would.
                Keys.onEscapePressed: root.setSidebarVisible(false, true)
            }
            // The same when a click opened it and nothing holds the keyboard.
            Shortcut {
                sequence: "Escape"
                enabled: root.narrow && root.sidebarVisible && overlaySidebar.visible
                         && (root.Window.activeFocusItem === null || root.Window.activeFocusItem === root
                             || root.Window.activeFocusItem === root.Window.contentItem)
                onActivated: root.setSidebarVisible(false, true)
            }
            // While it covers the body, the keyboard stays in it; it goes back to where it was (the
            // toggle, when that opened it) once the sidebar goes.
            KeyboardFence {
                region: overlaySidebar
                covered: body
                active: root.narrow && root.sidebarVisible
                returnTo: sidebarToggle
            }
        }
    }

    Component {
        id: chatPaneComponent
        ChatPaneView {
            id: chatPane
            objectName: "chatPane"
            model: root.model
            logicVersion: root.logicVersion
            chat: root.chat
            dictation: root.dictation
            onSongBriefRequested: root.showingSongBriefEditor = true
            keyboardFromSend: root.keyboardToNewChat
            onKeyboardFromSendTaken: root.keyboardToNewChat = false
            // The composer's text lives here, so leaving the pane for a song page keeps it.
            Binding {
                target: chatPane
                property: "messageText"
                value: root.messageText
            }
            onMessageTextChanged: if (root.messageText !== messageText) root.messageText = messageText
        }
    }
    Component {
        id: projectPageComponent
        ProjectPageView {
            objectName: "projectPage"
            sidebar: root.sidebar
            pageModel: root.projectPage
            model: root.model
            chat: root.chat
            dictation: root.dictation
            onNewChatSending: (boxHadKeyboard) => root.keyboardToNewChat = boxHadKeyboard
        }
    }

    // Sheets: a dimmed window with the sheet in its middle.
    // The settings sheet: the window's own (the top bar's button, the menu's "Settings…") or the
    // sidebar's.
    SheetHost {
        objectName: "settingsSheetHost"
        shown: (root.showingSettingsSheet && root.mainBodyShown) || root.sidebarShowsSettings
        sheet: Component {
            SettingsView {
                objectName: "settingsSheet"
                width: 360
                height: 600
                signIn: root.signIn
                settings: root.settings
                onCloseRequested: root.closeSettings()
                onRerunSetupRequested: root.rerunSetupFromSettings()
            }
        }
    }
    ProblemSheetsHost {
        objectName: "problemSheets"
        reports: root.mainBodyShown && root.chat !== null ? (root.chat.problemReports || null) : null
        feedbackShown: root.showingFeedbackSheet
        onFeedbackClosed: root.showingFeedbackSheet = false
    }
    SheetHost {
        objectName: "songBriefSheetHost"
        shown: root.showingSongBriefEditor && root.mainBodyShown && root.chat !== null
        sheet: Component {
            SongBriefEditorSheet {
                objectName: "songBriefSheet"
                // Read once when the editor opens: a brief a tool stores meanwhile does not
                // replace what the user is writing.
                Component.onCompleted: text = root.chat.songBrief
                onIsPresentedChanged: if (!isPresented) root.showingSongBriefEditor = false
                onSaved: text => root.chat.saveSongBrief(text)
            }
        }
    }
    SheetHost {
        objectName: "changeLedgerSheetHost"
        shown: root.showingChangeLedger && root.mainBodyShown && root.chat !== null
        sheet: Component {
            ChangeLedgerSheet {
                objectName: "changeLedgerSheet"
                transcript: root.chat.transcript
                onIsPresentedChanged: if (!isPresented) root.showingChangeLedger = false
            }
        }
    }
    SheetHost {
        objectName: "clearChatConfirmationHost"
        shown: root.showingClearChatConfirmation && root.mainBodyShown && root.chat !== null
        sheet: Component {
            ClearChatConfirmation {
                objectName: "clearChatConfirmation"
                language: root.chatLanguage
                onConfirmed: {
                    root.showingClearChatConfirmation = false
                    root.chat.clearConversation()
                }
                onCancelled: root.showingClearChatConfirmation = false
            }
        }
    }
    SheetHost {
        objectName: "whatsNewSheetHost"
        shown: root.whatsNew.presented && root.mainBodyShown
        sheet: Component {
            WhatsNewSheet {
                objectName: "whatsNewSheet"
                note: root.whatsNew
            }
        }
    }
}
