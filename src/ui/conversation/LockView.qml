import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Ruvo.Conversation

// The lock screen: asks for the passphrase. It never closes itself: when the unlock succeeds the
// lock goes up and the root view takes this screen away.
Item {
    id: view
    objectName: "lockView"

    LockViewModel { id: model }

    Component.onCompleted: field.forceActiveFocus()

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(view.width - 80, 360)
        spacing: 18

        IconImage {
            Layout.alignment: Qt.AlignHCenter
            name: "system-lock-screen-symbolic"
            sourceSize: Qt.size(44, 44)
            color: view.palette.placeholderText
        }
        Label {
            objectName: "lockTitle"
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Ruvo is locked")
            textFormat: Text.PlainText
            font.bold: true
            font.pointSize: Qt.application.font.pointSize * 1.5
        }
        TextField {
            id: field
            objectName: "passphraseField"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 280
            placeholderText: qsTr("Passphrase")
            echoMode: TextInput.Password
            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
            enabled: !model.working
            text: model.passphrase
            onTextEdited: model.passphrase = text
            onAccepted: model.submit()
        }
        Label {
            objectName: "lockError"
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: 360
            visible: model.error.length > 0
            text: model.error
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: "#c01c28"
        }
        Button {
            objectName: "unlockButton"
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Unlock")
            highlighted: true
            enabled: model.unlockEnabled
            onClicked: model.submit()
        }
        BusyIndicator {
            objectName: "unlockProgress"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
            visible: model.working
            running: visible
        }
    }

    // After a failed attempt the field is usable again, and typing goes straight into it.
    Connections {
        target: model
        function onWorkingChanged() {
            if (!model.working)
                field.forceActiveFocus()
        }
    }
}
