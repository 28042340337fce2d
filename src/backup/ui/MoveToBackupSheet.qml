import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ruvo.Backup

// The move-to-backup sheet, one step at a time (see MoveToBackupModel). Return presses the
// step's default button, Escape its cancel button where the step has one.
FocusScope {
    id: sheet
    objectName: "moveToBackupSheet"
    required property MoveToBackupModel model

    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight

    function defaultAction() {
        switch (model.step) {
        case MoveToBackupModel.Explain: model.showCode(); break
        case MoveToBackupModel.ShowCode: model.confirmCode(); break
        case MoveToBackupModel.ConfirmCode: model.chooseWhereToSave(); break
        case MoveToBackupModel.Ready: model.eraseAndQuit(); break
        case MoveToBackupModel.Failed: model.close(); break
        }
    }
    Keys.onReturnPressed: defaultAction()
    Keys.onEnterPressed: defaultAction()
    Keys.onEscapePressed: model.cancel()

    // The field takes the keys while the code is typed back; elsewhere the sheet does.
    Connections {
        target: sheet.model
        function onStepChanged() {
            if (sheet.model.step === MoveToBackupModel.ConfirmCode)
                typedField.forceActiveFocus()
            else
                sheet.forceActiveFocus()
        }
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        spacing: 16

        SheetHeading {
            text: sheet.model.heading
            symbol: sheet.model.headingSymbol
            tone: sheet.model.headingTone
        }

        // explain
        ColumnLayout {
            objectName: "explainStep"
            visible: sheet.model.step === MoveToBackupModel.Explain
            Layout.fillWidth: true
            spacing: 12
            Label {
                Layout.fillWidth: true
                text: qsTr("Everything is saved in one encrypted file: your chats, messages, files and settings. Then Ruvo is erased from this computer.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
            }
            SymbolLine {
                symbol: "externaldrive"
                text: qsTr("Save it somewhere safe, like an external drive.")
            }
            SymbolLine {
                symbol: "key"
                text: qsTr("You'll get a recovery code. Without it, nobody can open the backup, not even you.")
            }
            SymbolLine {
                objectName: "retentionLine"
                symbol: "clock"
                text: sheet.model.retentionLine
            }
            SymbolLine {
                symbol: "exclamationmark.triangle"
                text: qsTr("Restore it only once, on one computer. Using the same backup twice breaks your chats.")
            }
        }

        // showCode
        ColumnLayout {
            objectName: "showCodeStep"
            visible: sheet.model.step === MoveToBackupModel.ShowCode
            Layout.fillWidth: true
            spacing: 12
            Label {
                Layout.fillWidth: true
                text: qsTr("Write it down on paper and keep it apart from the backup. Ruvo never shows it again, and it can't be recovered.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
            }
            // Not selectable and nothing copies it.
            Label {
                objectName: "recoveryCode"
                Layout.fillWidth: true
                text: sheet.model.codeText
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                font.family: "monospace"
                font.bold: true
                font.pointSize: Qt.application.font.pointSize * 1.5
                padding: 14
                background: Rectangle {
                    radius: 8
                    color: Qt.rgba(sheet.palette.highlight.r, sheet.palette.highlight.g,
                                   sheet.palette.highlight.b, 0.12)
                }
            }
            Label {
                Layout.fillWidth: true
                text: qsTr("It isn't copyable on purpose: the clipboard can sync to your other devices.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pointSize: Qt.application.font.pointSize * 0.85
                opacity: 0.7
            }
        }

        // confirmCode
        ColumnLayout {
            objectName: "confirmCodeStep"
            visible: sheet.model.step === MoveToBackupModel.ConfirmCode
            Layout.fillWidth: true
            spacing: 12
            Label {
                Layout.fillWidth: true
                text: qsTr("To make sure it's written down correctly.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
            }
            TextField {
                id: typedField
                objectName: "typedCode"
                Layout.fillWidth: true
                placeholderText: "XXXX-XXXX-…"
                font.family: "monospace"
                text: sheet.model.typed
                onTextEdited: sheet.model.typed = text
                onAccepted: sheet.defaultAction()
                Keys.onEscapePressed: sheet.model.cancel()
            }
            Label {
                objectName: "mismatchText"
                visible: sheet.model.showMismatch
                text: qsTr("That doesn't match.")
                textFormat: Text.PlainText
                color: "#c01c28"
            }
        }

        // working
        ColumnLayout {
            objectName: "workingStep"
            visible: sheet.model.step === MoveToBackupModel.Working
            Layout.fillWidth: true
            spacing: 12
            ProgressBar {
                objectName: "backupProgress"
                Layout.fillWidth: true
                from: 0
                to: 1
                value: sheet.model.progress.fraction
            }
            Label {
                text: qsTr("Keep the drive connected.")
                textFormat: Text.PlainText
                font.pointSize: Qt.application.font.pointSize * 0.85
                opacity: 0.7
            }
        }

        // ready
        ColumnLayout {
            objectName: "readyStep"
            visible: sheet.model.step === MoveToBackupModel.Ready
            Layout.fillWidth: true
            spacing: 12
            TextEdit {
                objectName: "destinationPath"
                Layout.fillWidth: true
                visible: text.length > 0
                text: sheet.model.destinationPath
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                font.family: "monospace"
                font.pointSize: Qt.application.font.pointSize * 0.85
                color: sheet.palette.windowText
                selectionColor: sheet.palette.highlight
                selectedTextColor: sheet.palette.highlightedText
            }
            Label {
                Layout.fillWidth: true
                text: qsTr("Ruvo will now erase everything from this computer (chats, files, keys and settings) and quit. To use it again, open Ruvo and choose Restore from Backup.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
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
        }

        // failed
        ColumnLayout {
            objectName: "failedStep"
            visible: sheet.model.step === MoveToBackupModel.Failed
            Layout.fillWidth: true
            spacing: 12
            Label {
                objectName: "failureText"
                Layout.fillWidth: true
                text: sheet.model.failure
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
            }
            Label {
                Layout.fillWidth: true
                text: qsTr("Nothing was erased. Ruvo is running as before.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.bold: true
            }
        }

        // Why the step's button did not go on; the step stays.
        Label {
            objectName: "refusalText"
            Layout.fillWidth: true
            visible: text.length > 0
            text: sheet.model.refusal
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: "#c01c28"
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 8
            visible: sheet.model.step !== MoveToBackupModel.Working
            spacing: 8

            Button {
                objectName: "backButton"
                visible: sheet.model.step === MoveToBackupModel.ConfirmCode
                text: qsTr("Back")
                onClicked: sheet.model.back()
            }
            Button {
                objectName: "cancelAndDeleteButton"
                visible: sheet.model.step === MoveToBackupModel.Ready
                enabled: !BackupSession.erasing
                text: qsTr("Cancel and Delete the Backup")
                onClicked: sheet.model.cancelAndDeleteBackup()
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "cancelButton"
                visible: sheet.model.escapeCloses
                text: qsTr("Cancel")
                onClicked: sheet.model.cancel()
            }
            Button {
                objectName: "continueButton"
                visible: sheet.model.step === MoveToBackupModel.Explain
                highlighted: true
                text: qsTr("Continue")
                onClicked: sheet.model.showCode()
            }
            Button {
                objectName: "writtenDownButton"
                visible: sheet.model.step === MoveToBackupModel.ShowCode
                highlighted: true
                text: qsTr("I've Written It Down")
                onClicked: sheet.model.confirmCode()
            }
            Button {
                objectName: "chooseWhereToSaveButton"
                visible: sheet.model.step === MoveToBackupModel.ConfirmCode
                enabled: sheet.model.matches
                highlighted: true
                text: qsTr("Choose Where to Save…")
                onClicked: sheet.model.chooseWhereToSave()
            }
            Button {
                objectName: "eraseAndQuitButton"
                visible: sheet.model.step === MoveToBackupModel.Ready
                enabled: !BackupSession.erasing && sheet.model.destinationPath.length > 0
                highlighted: true
                palette.buttonText: "#c01c28"
                text: qsTr("Erase and Quit")
                onClicked: sheet.model.eraseAndQuit()
            }
            Button {
                objectName: "closeButton"
                visible: sheet.model.step === MoveToBackupModel.Failed
                highlighted: true
                text: qsTr("Close")
                onClicked: sheet.model.close()
            }
        }
    }
}
