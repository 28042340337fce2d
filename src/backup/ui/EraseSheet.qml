import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ruvo.Backup

// The erase sheet: its buttons are the only confirmation. Escape cancels; no button is bound to
// Return.
FocusScope {
    id: sheet
    objectName: "eraseSheet"
    required property EraseModel model

    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight

    Keys.onEscapePressed: model.cancel()

    ColumnLayout {
        id: column
        anchors.fill: parent
        spacing: 16

        SheetHeading {
            text: qsTr("Erase Ruvo from This Computer")
            symbol: "trash"
        }
        Label {
            Layout.fillWidth: true
            text: qsTr("Everything Ruvo keeps on this computer is erased: your chats, messages, files, keys and settings. Then Ruvo quits; opening it again starts fresh.")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8
            SymbolLine {
                symbol: "exclamationmark.triangle"
                text: qsTr("This can't be undone. Without a backup, these chats are gone for good.")
            }
            SymbolLine {
                symbol: "person.2"
                text: qsTr("Your contacts aren't told. Their copies of your chats stay on their computers.")
            }
            SymbolLine {
                symbol: "server.rack"
                text: qsTr("Messages relays still hold for you stay there, encrypted, until they expire. The keys to read them are erased.")
            }
        }
        Label {
            objectName: "eraseRefusal"
            Layout.fillWidth: true
            visible: text.length > 0
            text: BackupSession.eraseRefusal
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: "#c01c28"
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 8
            spacing: 8
            enabled: !BackupSession.erasing

            Button {
                objectName: "backupInsteadButton"
                text: qsTr("Make a Backup Instead…")
                onClicked: sheet.model.makeBackupInstead()
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "cancelButton"
                text: qsTr("Cancel")
                onClicked: sheet.model.cancel()
            }
            Button {
                objectName: "eraseAndQuitButton"
                palette.buttonText: "#c01c28"
                text: qsTr("Erase and Quit")
                onClicked: sheet.model.eraseAndQuit()
            }
        }
    }
}
