import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ruvo.Common
import Ruvo.Settings

// The owner confirmation before a protected action: open exactly while `shown`. Closing it in
// any way says `dismissed`; once the owner is confirmed it closes itself and says `confirmed`
// 0.35 s later. It never performs the action. The presenter keeps it (a closed sheet still owes
// the delayed `confirmed`) and shows it again for each request.
PlainDialog {
    id: sheet
    objectName: "confirmOwnerSheet"
    property bool shown: false
    property int action: ConfirmOwnerModel.TurnOffLock
    signal dismissed()
    signal confirmed(int action)

    modal: true
    focus: true
    width: 400
    anchors.centerIn: Overlay.overlay
    closePolicy: Popup.CloseOnEscape
    title: owner.title

    ConfirmOwnerModel {
        id: owner
        onDismissRequested: sheet.close()
        onConfirmed: (confirmedAction) => sheet.confirmed(confirmedAction)
    }

    onShownChanged: {
        if (shown) {
            owner.begin(action)
            open()
        } else {
            close()
        }
    }
    onOpened: field.forceActiveFocus()
    onClosed: {
        // Closed before the owner was confirmed: a check under way confirms nothing.
        owner.abandon()
        if (shown)
            dismissed()
    }

    contentItem: ColumnLayout {
        spacing: 10
        Label {
            objectName: "confirmOwnerPrompt"
            Layout.fillWidth: true
            text: owner.prompt
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: sheet.palette.placeholderText
        }
        TextField {
            id: field
            objectName: "confirmOwnerField"
            Layout.fillWidth: true
            placeholderText: owner.fieldLabel
            echoMode: TextInput.Password
            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
            enabled: !owner.working
            text: owner.usesPassphrase ? owner.passphrase : owner.accountPassword
            onTextEdited: {
                if (owner.usesPassphrase)
                    owner.passphrase = text
                else
                    owner.accountPassword = text
            }
            onAccepted: owner.submit()
        }
        Label {
            objectName: "confirmOwnerError"
            Layout.fillWidth: true
            visible: owner.error.length > 0
            text: owner.error
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: "#c01c28"
        }
        RowLayout {
            Layout.fillWidth: true
            BusyIndicator {
                objectName: "confirmOwnerProgress"
                Layout.preferredWidth: 22
                Layout.preferredHeight: 22
                visible: owner.working
                running: visible
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "confirmOwnerCancel"
                text: qsTr("Cancel")
                onClicked: sheet.close()
            }
            Button {
                objectName: "confirmOwnerContinue"
                text: qsTr("Continue")
                highlighted: true
                enabled: owner.continueEnabled
                onClicked: owner.confirm()
            }
        }
    }

    // After a failed attempt the field is usable again, and typing goes straight into it.
    Connections {
        target: owner
        function onWorkingChanged() {
            if (!owner.working && sheet.opened)
                field.forceActiveFocus()
        }
    }
}
