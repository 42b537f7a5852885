import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Velmora.Chat

// The login screen: sign in, create an account, or wait for the confirmation mail. Everything it
// shows and does is the sign-in state's; the view keeps only the focus.
Rectangle {
    id: login
    required property QtObject signIn
    color: VelmoraTheme.background

    Component.onCompleted: signIn.screenShown()

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 32
        spacing: 0

        Item { Layout.fillHeight: true; Layout.preferredHeight: 1 }

        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 6
            GlowDot {
                objectName: "brandDot"
                color: VelmoraTheme.liveAnalysisText
                diameter: 6
                glow: 4
            }
            Text {
                text: "VELMORA"
                color: VelmoraTheme.liveAnalysisText
                font.family: "monospace"
                font.pixelSize: 10
                font.weight: Font.Medium
                font.letterSpacing: 1.5
            }
        }
        Text {
            objectName: "loginTitle"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 20
            textFormat: Text.PlainText
            text: login.signIn.title
            color: VelmoraTheme.textPrimary
            font.pixelSize: 26
            font.weight: Font.DemiBold
        }
        Text {
            objectName: "loginSubtitle"
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: 340
            Layout.topMargin: 6
            Layout.bottomMargin: 30
            Layout.preferredHeight: Math.max(implicitHeight, 16)
            textFormat: Text.PlainText
            text: login.signIn.subtitle
            color: VelmoraTheme.textSecondary
            font.pixelSize: 13
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }

        // The form (sign in and sign up).
        ColumnLayout {
            id: form
            objectName: "loginForm"
            visible: login.signIn.mode !== "awaiting_confirmation"
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: false
            Layout.preferredWidth: Math.min(320, login.width - 64)
            spacing: 0

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 10
                LoginField {
                    objectName: "emailField"
                    Layout.fillWidth: true
                    placeholderText: "Email"
                    inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                    text: login.signIn.email
                    onTextEdited: login.signIn.email = text
                    onAccepted: login.signIn.submit()
                    KeyNavigation.tab: passwordField
                }
                LoginField {
                    id: passwordField
                    objectName: "passwordField"
                    Layout.fillWidth: true
                    placeholderText: login.signIn.passwordPlaceholder
                    echoMode: TextInput.Password
                    text: login.signIn.password
                    onTextEdited: login.signIn.password = text
                    onAccepted: login.signIn.submit()
                }
                RowLayout {
                    objectName: "consentRow"
                    visible: login.signIn.mode === "sign_up"
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    spacing: 8
                    CheckBox {
                        id: consent
                        objectName: "consentBox"
                        Layout.alignment: Qt.AlignTop
                        padding: 0
                        checked: login.signIn.agreed
                        onToggled: login.signIn.agreed = checked
                        // Read by the window's accessibility whatever Qt does with the attached name.
                        property string accessibleName: "I am 18 or older and agree to the Terms and Privacy Policy."
                        Accessible.name: accessibleName
                        KeyboardLeavesHidden { control: consent }
                        indicator: Rectangle {
                            implicitWidth: 14; implicitHeight: 14
                            radius: 3
                            color: consent.checked ? VelmoraTheme.primaryButton : VelmoraTheme.surfaceElevated
                            border.color: consent.checked ? VelmoraTheme.primaryButton : VelmoraTheme.textTertiary
                            FocusRing { control: consent; cornerRadius: 3; spread: 2 }
                            Text {
                                anchors.centerIn: parent
                                visible: consent.checked
                                text: "\u2713"
                                color: "white"
                                font.pixelSize: 10
                            }
                        }
                    }
                    Text {
                        objectName: "consentText"
                        horizontalAlignment: Text.AlignLeft
                        Layout.fillWidth: true
                        textFormat: Text.StyledText
                        wrapMode: Text.Wrap
                        font.pixelSize: 11
                        color: VelmoraTheme.textSecondary
                        linkColor: VelmoraTheme.primaryButton
                        // Our own fixed text; the links are handled here, never opened as given.
                        text: "I am 18 or older and agree to the <a href=\"terms\">Terms</a> and <a href=\"privacy\">Privacy Policy</a>."
                        onLinkActivated: link => link === "terms" ? login.signIn.openTerms() : login.signIn.openPrivacyPolicy()
                        // Each link is a Tab stop of its own, after the box.
                        TextLinkStop {
                            objectName: "termsLink"
                            link: "terms"
                            label: "Terms"
                            onActivated: login.signIn.openTerms()
                        }
                        TextLinkStop {
                            objectName: "privacyLink"
                            link: "privacy"
                            label: "Privacy Policy"
                            onActivated: login.signIn.openPrivacyPolicy()
                        }
                    }
                }
                Text {
                    objectName: "errorLine"
                    visible: login.signIn.errorMessage.length > 0
                    Layout.fillWidth: true
                    Layout.topMargin: 2
                    textFormat: Text.PlainText
                    text: login.signIn.errorMessage
                    color: Qt.rgba(1, 0.23, 0.19, 0.85)
                    font.pixelSize: 11
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                }
                HoverButton {
                    objectName: "submitButton"
                    accessibleName: login.signIn.submitLabel
                    Layout.fillWidth: true
                    Layout.topMargin: 6
                    implicitWidth: 0
                    implicitHeight: submitRow.implicitHeight + 20
                    // Only the rounded rectangle takes clicks, not the corners of its box.
                    cornerRadius: 8
                    enabled: login.signIn.canSubmit
                    // Disabled, only the fill dims: the label and the spinner stay white.
                    opacity: 1
                    onClicked: login.signIn.submit()
                    Rectangle {
                        anchors.fill: parent
                        radius: 8
                        color: Qt.rgba(VelmoraTheme.primaryButton.r, VelmoraTheme.primaryButton.g,
                                       VelmoraTheme.primaryButton.b, login.signIn.canSubmit ? 1.0 : 0.4)
                    }
                    RowLayout {
                        id: submitRow
                        anchors.centerIn: parent
                        spacing: 8
                        BusySpinner {
                            objectName: "submitSpinner"
                            visible: login.signIn.isLoading
                        }
                        Text {
                            objectName: "submitLabel"
                            textFormat: Text.PlainText
                            text: login.signIn.submitLabel
                            color: "white"
                            font.pixelSize: 13
                            font.weight: Font.DemiBold
                        }
                    }
                }
            }

            ColumnLayout {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 20
                spacing: 8
                LinkButton {
                    objectName: "forgotLink"
                    visible: login.signIn.mode === "sign_in"
                    Layout.alignment: Qt.AlignHCenter
                    label: "Forgot your password?"
                    color: VelmoraTheme.textSecondary
                    onClicked: login.signIn.forgotPassword()
                }
                RowLayout {
                    Layout.alignment: Qt.AlignHCenter
                    spacing: 4
                    Text {
                        textFormat: Text.PlainText
                        text: login.signIn.mode === "sign_in" ? "Don\u2019t have an account?" : "Already have an account?"
                        color: VelmoraTheme.textSecondary
                        font.pixelSize: 11
                    }
                    LinkButton {
                        objectName: "modeSwitch"
                        label: login.signIn.mode === "sign_in" ? "Create one" : "Sign in"
                        color: VelmoraTheme.primaryButton
                        onClicked: login.signIn.switchMode()
                    }
                }
            }
        }

        // The confirmation wait. Coming up in place of the form that had the keyboard, it takes the
        // keyboard itself rather than its first button, so that a key still typed after the sign-up
        // sends no mail; Tab goes on to its buttons.
        ColumnLayout {
            id: confirmationWait
            objectName: "confirmationWait"
            visible: login.signIn.mode === "awaiting_confirmation"
            onVisibleChanged: {
                if (!visible || login.Window.window === null) return
                for (let at = login.Window.window.activeFocusItem; at !== null; at = at.parent)
                    if (at === form) return confirmationWait.forceActiveFocus(Qt.OtherFocusReason)
            }
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: false
            Layout.preferredWidth: Math.min(320, login.width - 64)
            spacing: 14
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 8
                BusySpinner {
                    objectName: "confirmationSpinner"
                    color: VelmoraTheme.textSecondary
                }
                Text {
                    textFormat: Text.PlainText
                    text: "Waiting for you to click the link"
                    color: VelmoraTheme.textSecondary
                    font.pixelSize: 12
                }
            }
            LinkButton {
                objectName: "resendButton"
                Layout.alignment: Qt.AlignHCenter
                label: login.signIn.resendLabel
                enabled: login.signIn.resendEnabled
                color: VelmoraTheme.primaryButton
                onClicked: login.signIn.resendConfirmation()
            }
            LinkButton {
                objectName: "differentEmail"
                Layout.alignment: Qt.AlignHCenter
                label: "Use a different email"
                color: VelmoraTheme.textSecondary
                onClicked: login.signIn.useDifferentEmail()
            }
        }

        Item { Layout.fillHeight: true; Layout.preferredHeight: 1 }
        Item { Layout.fillHeight: true; Layout.preferredHeight: 1 }
    }
}
