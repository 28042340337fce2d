import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Ruvo.Common
import Ruvo.App

// The recovery screen: why the messages could not be opened, that nothing was deleted, the
// details, and the ways out. Return tries again.
FocusScope {
    id: view
    objectName: "recoveryView"

    required property RecoveryViewModel model

    focus: true
    Component.onCompleted: forceActiveFocus()
    Keys.onReturnPressed: view.model.tryAgain()
    Keys.onEnterPressed: view.model.tryAgain()

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(560, view.width - 56)
        spacing: 16

        RowLayout {
            spacing: 10
            IconImage {
                name: "dialog-warning-symbolic"
                sourceSize: Qt.size(28, 28)
                color: view.palette.windowText
            }
            Label {
                objectName: "recoveryTitle"
                Layout.fillWidth: true
                text: view.model.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.bold: true
                font.pointSize: Qt.application.font.pointSize * 1.4
            }
        }
        Label {
            objectName: "recoveryExplanation"
            Layout.fillWidth: true
            text: view.model.explanation
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        Label {
            objectName: "recoveryReassurance"
            Layout.fillWidth: true
            text: view.model.reassurance
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.bold: true
        }
        Frame {
            Layout.fillWidth: true
            visible: view.model.showsDetails
            TextEdit {
                objectName: "recoveryDetails"
                width: parent.width
                text: view.model.details
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                font.family: "monospace"
                font.pointSize: Qt.application.font.pointSize * 0.85
                color: view.palette.windowText
                selectionColor: view.palette.highlight
                selectedTextColor: view.palette.highlightedText
            }
        }
        Label {
            objectName: "recoveryError"
            Layout.fillWidth: true
            visible: view.model.error.length > 0
            text: view.model.error
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: "#c01c28"
        }
        RowLayout {
            Layout.fillWidth: true
            Button {
                objectName: "copyDetailsButton"
                visible: view.model.canCopyDetails
                text: qsTr("Copy Details")
                onClicked: view.model.copyDetails()
            }
            Button {
                objectName: "showBackupButton"
                visible: view.model.canShowBackup
                text: qsTr("Show Backup")
                onClicked: view.model.showBackup()
            }
            Button {
                objectName: "startFreshButton"
                visible: view.model.canStartFresh
                text: qsTr("Start Fresh…")
                onClicked: view.model.askToStartFresh()
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "quitButton"
                text: qsTr("Quit")
                onClicked: view.model.quit()
            }
            Button {
                objectName: "tryAgainButton"
                text: qsTr("Try Again")
                highlighted: true
                onClicked: view.model.tryAgain()
            }
        }
    }

    PlainDialog {
        id: confirmation
        objectName: "freshStartDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(460, view.width - 40)
        modal: true
        title: view.model.confirmationTitle

        contentItem: Label {
            objectName: "freshStartMessage"
            text: view.model.confirmationMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        footer: DialogButtonBox {
            Button {
                objectName: "freshStartCancel"
                text: qsTr("Cancel")
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                onClicked: confirmation.reject()
            }
            Button {
                objectName: "freshStartConfirm"
                text: qsTr("Set Old Data Aside and Start Fresh")
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                onClicked: {
                    confirmation.close()
                    view.model.startFresh()
                }
            }
        }
        onRejected: view.model.confirmingFreshStart = false
        onClosed: view.model.confirmingFreshStart = false
    }

    Connections {
        target: view.model
        function onConfirmingFreshStartChanged() {
            if (view.model.confirmingFreshStart)
                confirmation.open()
            else
                confirmation.close()
        }
    }
}
