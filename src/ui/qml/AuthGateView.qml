import QtQuick

// The main window's content: the login screen while nobody is signed in, the root view once the
// sign-in state says someone is. A sign-out brings a fresh login screen.
Item {
    id: gate
    Component.onCompleted: VelmoraTheme.dressInWindowAppearance(gate)
    required property QtObject signIn
    required property QtObject model
    required property QtObject gates
    required property QtObject sidebar
    required property QtObject settings
    required property QtObject screenRecording
    required property QtObject logicVersion
    required property QtObject projectPage
    required property QtObject whatsNew
    property QtObject onboarding: null
    // The chat view model; the chat pane shows its transcript and composer when it is there.
    property QtObject chat: null
    // The input shield's state: the window shows while the assistant drives Logic.
    property QtObject shield: null
    // The microphone's dictation (a DictationButtonModel); none without dictation.
    property QtObject dictation: null

    Loader {
        id: content
        objectName: "gateContent"
        anchors.fill: parent
        sourceComponent: gate.signIn.isAuthenticated ? rootComponent : loginComponent
    }
    Component {
        id: loginComponent
        LoginView {
            objectName: "loginView"
            signIn: gate.signIn
        }
    }
    Component {
        id: rootComponent
        DidadiradRootView {
            objectName: "rootView"
            signIn: gate.signIn
            model: gate.model
            gates: gate.gates
            sidebar: gate.sidebar
            settings: gate.settings
            screenRecording: gate.screenRecording
            logicVersion: gate.logicVersion
            projectPage: gate.projectPage
            whatsNew: gate.whatsNew
            onboarding: gate.onboarding
            chat: gate.chat
            shield: gate.shield
            dictation: gate.dictation
        }
    }
}
