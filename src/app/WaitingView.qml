import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ruvo.App

// Shown while start-up has no messenger yet and nothing else applies; each time it appears,
// start-up tries again (after the lock screen, or when the keyring was unlocked meanwhile).
Item {
    id: view
    objectName: "waitingView"
    required property RootViewModel rootModel

    Component.onCompleted: rootModel.waitingViewShown()

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 12
        BusyIndicator {
            Layout.alignment: Qt.AlignHCenter
            running: true
        }
        Label {
            objectName: "waitingText"
            Layout.alignment: Qt.AlignHCenter
            visible: text.length > 0
            text: view.rootModel.waitingText
            textFormat: Text.PlainText
            opacity: 0.7
        }
        Button {
            objectName: "unlockKeyringButton"
            Layout.alignment: Qt.AlignHCenter
            visible: view.rootModel.canUnlockKeyring
            text: qsTr("Unlock Keyring…")
            onClicked: view.rootModel.unlockKeyring()
        }
    }
}
