import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ruvo.Backup

// The restore sheet, one step at a time (see RestoreModel). Return presses the step's default
// button, Escape its cancel button where the step has one.
FocusScope {
    id: sheet
    objectName: "restoreSheet"
    required property RestoreModel model

    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight

    function defaultAction() {
        switch (model.step) {
        case RestoreModel.Choose:
            if (model.used)
                model.close()
            else
                model.chooseFile()
            break
        case RestoreModel.EnterCode: model.restore(); break
        case RestoreModel.Done: model.deleteBackupAndQuit(); break
        case RestoreModel.Failed:
            if (model.closed)
                model.quit()
            else
                model.close()
            break
        }
    }
    Keys.onReturnPressed: defaultAction()
    Keys.onEnterPressed: defaultAction()
    Keys.onEscapePressed: model.cancel()

    Connections {
        target: sheet.model
        function onStepChanged() {
            if (sheet.model.step === RestoreModel.EnterCode)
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

        Label {
            objectName: "chooseLine"
            Layout.fillWidth: true
            visible: sheet.model.step === RestoreModel.Choose
                     || (sheet.model.step === RestoreModel.EnterCode && sheet.model.refusedAtRestore)
            text: sheet.model.chooseLine
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: sheet.model.step === RestoreModel.EnterCode ? "#c01c28" : palette.windowText
        }

        // enterCode
        ColumnLayout {
            objectName: "enterCodeStep"
            visible: sheet.model.step === RestoreModel.EnterCode
            Layout.fillWidth: true
            spacing: 12
            Label {
                objectName: "backupFileName"
                Layout.fillWidth: true
                visible: text.length > 0
                text: sheet.model.fileName
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                font.family: "monospace"
                font.pointSize: Qt.application.font.pointSize * 0.85
                opacity: 0.7
            }
            TextField {
                id: typedField
                objectName: "restoreCode"
                Layout.fillWidth: true
                placeholderText: "XXXX-XXXX-…"
                font.family: "monospace"
                text: sheet.model.typed
                onTextEdited: sheet.model.typed = text
                onAccepted: sheet.defaultAction()
                Keys.onEscapePressed: sheet.model.cancel()
            }
            Label {
                objectName: "typoText"
                visible: sheet.model.showTypo
                text: qsTr("That code has a typo: check each character.")
                textFormat: Text.PlainText
                color: "#c01c28"
            }
        }

        // working
        ProgressBar {
            objectName: "restoreProgress"
            Layout.fillWidth: true
            visible: sheet.model.step === RestoreModel.Working
            from: 0
            to: 1
            value: sheet.model.progress.fraction
        }

        // done
        ColumnLayout {
            objectName: "doneStep"
            visible: sheet.model.step === RestoreModel.Done
            Layout.fillWidth: true
            spacing: 12
            Label {
                Layout.fillWidth: true
                text: qsTr("Ruvo will quit now. Open it again to pick up where you left off. If you used an app lock passphrase, set it again in Settings.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
            }
            Label {
                Layout.fillWidth: true
                text: qsTr("Delete the backup file? Restoring it again later, here or on another computer, would break your chats.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
            }
        }

        // failed
        ColumnLayout {
            objectName: "failedStep"
            visible: sheet.model.step === RestoreModel.Failed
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
                text: sheet.model.closed
                      ? qsTr("Quit Ruvo, open it again, and restore again. The backup file hasn't been changed.")
                      : qsTr("Nothing was changed.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 8
            visible: sheet.model.step !== RestoreModel.Working
            spacing: 8

            Button {
                objectName: "keepAndQuitButton"
                visible: sheet.model.step === RestoreModel.Done
                text: qsTr("Keep It and Quit")
                onClicked: sheet.model.quit()
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "cancelButton"
                visible: sheet.model.escapeCloses
                text: qsTr("Cancel")
                onClicked: sheet.model.cancel()
            }
            Button {
                objectName: "chooseBackupButton"
                visible: sheet.model.step === RestoreModel.Choose && !sheet.model.used
                highlighted: true
                text: qsTr("Choose Backup…")
                onClicked: sheet.model.chooseFile()
            }
            Button {
                objectName: "startRestoreButton"
                visible: sheet.model.step === RestoreModel.EnterCode
                enabled: sheet.model.canRestore
                highlighted: true
                text: qsTr("Restore")
                onClicked: sheet.model.restore()
            }
            Button {
                objectName: "deleteAndQuitButton"
                visible: sheet.model.step === RestoreModel.Done
                highlighted: true
                palette.buttonText: "#c01c28"
                text: qsTr("Delete Backup and Quit")
                onClicked: sheet.model.deleteBackupAndQuit()
            }
            Button {
                objectName: "tryAgainButton"
                visible: sheet.model.step === RestoreModel.Failed && !sheet.model.closed
                text: qsTr("Try Again")
                onClicked: sheet.model.tryAgain()
            }
            Button {
                objectName: "closeButton"
                visible: (sheet.model.step === RestoreModel.Choose && sheet.model.used)
                         || (sheet.model.step === RestoreModel.Failed && !sheet.model.closed)
                highlighted: true
                text: qsTr("Close")
                onClicked: sheet.model.close()
            }
            Button {
                objectName: "quitButton"
                visible: sheet.model.step === RestoreModel.Failed && sheet.model.closed
                highlighted: true
                text: qsTr("Quit")
                onClicked: sheet.model.quit()
            }
        }
    }
}
