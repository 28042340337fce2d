import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ruvo.Common
import Ruvo.Settings

// The backup tab: moving everything into a backup, restoring one into an unused app and erasing
// everything. Moving and erasing need the owner's confirmation first; the sheets that do the work
// are the app's, asked for through the router.
FormPage {
    id: tab
    objectName: "backupTab"

    BackupTabModel { id: backup }

    FormSection {
        header: backup.moveHeader
        footer: backup.moveFooter

        Label {
            Layout.fillWidth: true
            text: backup.moveText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        Button {
            objectName: "moveToBackupButton"
            text: qsTr("Move to Backup…")
            onClicked: backup.askToMove()
        }
    }

    FormSection {
        header: qsTr("Restore")

        Label {
            objectName: "restoreText"
            Layout.fillWidth: true
            text: backup.restoreText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: palette.placeholderText
        }
        Button {
            objectName: "restoreButton"
            text: qsTr("Restore from Backup…")
            enabled: backup.restoreEnabled
            onClicked: backup.restore()
        }
    }

    FormSection {
        header: qsTr("Erase")

        Label {
            Layout.fillWidth: true
            text: backup.eraseText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        Button {
            objectName: "eraseButton"
            text: backup.eraseTitle
            palette.buttonText: "#c01c28"
            onClicked: backup.askToErase()
        }
    }

    ConfirmOwnerSheet {
        shown: backup.confirming
        action: backup.confirmAction
        onDismissed: backup.confirmationClosed()
        onConfirmed: (action) => backup.ownerConfirmed(action)
    }
}
