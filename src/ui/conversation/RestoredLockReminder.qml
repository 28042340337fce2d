import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ruvo.Common
import Ruvo.Conversation

// Shown once after a backup is restored whose computer had an app-lock passphrase: the lock did
// not travel with the backup. "Open Settings" opens the settings window and closes this; Return
// opens the settings window only.
Pane {
    id: reminder
    objectName: "restoredLockReminder"
    property MainWindowModel windowModel

    padding: 24
    // A fixed width; the height follows the text.
    contentWidth: 460 - leftPadding - rightPadding
    focus: true
    Keys.onReturnPressed: AppContext.router.showSettings()
    Keys.onEnterPressed: AppContext.router.showSettings()

    ColumnLayout {
        width: reminder.availableWidth
        spacing: 14

        RowLayout {
            spacing: 8
            SymbolIcon {
                symbol: "checkmark.seal.fill"
                color: reminder.palette.windowText
                sourceSize: Qt.size(20, 20)
            }
            Label {
                objectName: "reminderTitle"
                text: qsTr("Your chats are back")
                textFormat: Text.PlainText
                font.bold: true
                font.pixelSize: 18
            }
        }
        Label {
            objectName: "reminderText"
            Layout.fillWidth: true
            text: reminder.windowModel ? reminder.windowModel.reminderText : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.fillWidth: true
            Item {
                Layout.fillWidth: true
            }
            Button {
                objectName: "reminderNotNow"
                text: qsTr("Not Now")
                onClicked: reminder.windowModel.closeRestoreReminder()
            }
            Button {
                objectName: "reminderOpenSettings"
                text: qsTr("Open Settings")
                highlighted: true
                onClicked: reminder.windowModel.openSettingsFromReminder()
            }
        }
    }
}
