import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ruvo.Common
import Ruvo.Settings

// The security tab: the app lock's passphrase, the idle limit, the screen-capture setting (shown
// disabled with its honest limit) and the notification switches. Fingerprint unlock is never
// offered on this desktop.
FormPage {
    id: tab
    objectName: "securityTab"

    SecurityModel { id: security }

    FormSection {
        header: qsTr("App lock")
        footer: security.appLockFooter

        ColumnLayout {
            Layout.fillWidth: true
            visible: security.editorShown
            spacing: 8
            TextField {
                objectName: "newPassphraseField"
                Layout.fillWidth: true
                placeholderText: qsTr("New passphrase")
                echoMode: TextInput.Password
                inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                enabled: !security.saving
                text: security.newPassphrase
                onTextEdited: security.newPassphrase = text
            }
            TextField {
                objectName: "confirmPassphraseField"
                Layout.fillWidth: true
                placeholderText: qsTr("Confirm passphrase")
                echoMode: TextInput.Password
                inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                enabled: !security.saving
                text: security.confirmPassphrase
                onTextEdited: security.confirmPassphrase = text
            }
            Label {
                objectName: "passphraseMismatch"
                Layout.fillWidth: true
                visible: text !== ""
                text: security.mismatchText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: "#c01c28"
            }
            RowLayout {
                BusyIndicator {
                    objectName: "passphraseProgress"
                    Layout.preferredWidth: 22
                    Layout.preferredHeight: 22
                    visible: security.saving
                    running: visible
                }
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "cancelEditingButton"
                    visible: security.editing
                    text: qsTr("Cancel")
                    onClicked: security.cancelEditing()
                }
                Button {
                    objectName: "savePassphraseButton"
                    text: security.saveTitle
                    enabled: security.saveEnabled
                    onClicked: security.save()
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            visible: !security.editorShown
            spacing: 8
            RowLayout {
                Label {
                    text: qsTr("App lock")
                    textFormat: Text.PlainText
                }
                Item { Layout.fillWidth: true }
                Label {
                    objectName: "appLockState"
                    text: qsTr("On")
                    textFormat: Text.PlainText
                }
            }
            RowLayout {
                Button {
                    objectName: "changePassphraseButton"
                    text: qsTr("Change Passphrase…")
                    onClicked: security.askToChange()
                }
                Button {
                    objectName: "turnOffLockButton"
                    text: qsTr("Turn Off App Lock")
                    palette.buttonText: "#c01c28"
                    onClicked: security.askToTurnOff()
                }
            }
            RowLayout {
                Label {
                    text: qsTr("Lock after inactivity")
                    textFormat: Text.PlainText
                }
                Item { Layout.fillWidth: true }
                ComboBox {
                    objectName: "autoLockPicker"
                    model: [qsTr("5 minutes"), qsTr("15 minutes"), qsTr("1 hour"), qsTr("Never")]
                    currentIndex: security.autoLockIndex
                    displayText: currentIndex < 0 ? "" : currentText
                    onActivated: (index) => security.autoLockIndex = index
                }
            }
        }

        Label {
            objectName: "securityMessage"
            Layout.fillWidth: true
            visible: security.message.length > 0
            text: security.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pointSize: Qt.application.font.pointSize * 0.85
            color: "#c64600"
        }
    }

    FormSection {
        header: qsTr("Privacy on screen")

        Switch {
            objectName: "hideFromCaptureSwitch"
            text: qsTr("Hide Ruvo from screenshots and screen sharing")
            checked: security.hideFromCapture
            enabled: security.captureSupported
        }
        Label {
            objectName: "captureLimit"
            Layout.fillWidth: true
            text: security.captureLimit
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pointSize: Qt.application.font.pointSize * 0.85
            color: palette.placeholderText
        }
    }

    FormSection {
        header: qsTr("Notifications")
        footer: security.notificationsFooter

        Switch {
            objectName: "notificationsSwitch"
            text: qsTr("Show notifications for new messages")
            checked: security.notificationsEnabled
            onToggled: security.notificationsEnabled = checked
        }
        Switch {
            objectName: "previewsSwitch"
            text: qsTr("Show name and message in notifications")
            checked: security.previews
            enabled: security.previewsEnabled
            onToggled: security.previews = checked
        }
    }

    ConfirmOwnerSheet {
        shown: security.confirming
        action: security.confirmAction
        onDismissed: security.confirmationClosed()
        onConfirmed: (action) => security.ownerConfirmed(action)
    }
}
