import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Ruvo.Common

// Shows the alerts and file panels that the screens ask the dialog service for, one at a time
// and in order. One per window; it answers every request it takes, also when dismissed. Alert
// titles and texts are plain text (they may name people or files).
Item {
    id: host
    objectName: "dialogHost"

    property var service: AppContext.dialogs
    property var pending: []

    Component.onCompleted: service.attachHost(host)

    function showNext() {
        if (alert.visible || files.visible || pending.length === 0)
            return
        const next = pending.shift()
        if (next.kind === "alert") {
            alert.ticket = next.ticket
            alert.title = next.title
            alert.text = next.text
            alert.buttons = next.buttons
            alert.defaultButton = next.defaultButton
            alert.cancelButton = next.cancelButton
            alert.destructiveButton = next.destructiveButton
            alert.answered = false
            alert.open()
        } else {
            files.ticket = next.ticket
            files.title = next.title
            files.fileMode = next.save ? FileDialog.SaveFile : FileDialog.OpenFile
            // The panel's own button says "Open" in either mode.
            files.acceptLabel = next.save ? qsTr("Save") : qsTr("Open")
            files.nameFilters = next.nameFilters
            files.currentFolder = next.folder
            if (next.suggestedFile.toString().length > 0)
                files.selectedFile = next.suggestedFile
            files.open()
            host.service.tendPanel(files, next.save, next.suggestedName)
        }
    }

    Connections {
        target: host.service
        function onAlertRequested(ticket, title, text, buttons, defaultButton, cancelButton,
                                  destructiveButton) {
            host.pending.push({ kind: "alert", ticket: ticket, title: title, text: text,
                                buttons: buttons, defaultButton: defaultButton,
                                cancelButton: cancelButton, destructiveButton: destructiveButton })
            host.showNext()
        }
        function onFilePanelRequested(ticket, save, title, nameFilters, suggestedName, folder,
                                      suggestedFile) {
            host.pending.push({ kind: "file", ticket: ticket, save: save, title: title,
                                nameFilters: nameFilters, suggestedName: suggestedName,
                                folder: folder, suggestedFile: suggestedFile })
            host.showNext()
        }
    }

    PlainDialog {
        id: alert
        objectName: "alertDialog"
        property int ticket: -1
        property string text
        property var buttons: []
        property int defaultButton: 0
        property int cancelButton: -1
        property int destructiveButton: -1
        property bool answered: false

        function answer(button) {
            if (answered)
                return
            answered = true
            close()
            host.service.answerAlert(ticket, button)
        }

        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(440, parent ? parent.width - 40 : 440)
        // Above any sheet that asks: a sheet's shade would otherwise take the clicks.
        z: 1000
        modal: true
        focus: true
        closePolicy: cancelButton >= 0 ? Popup.CloseOnEscape : Popup.NoAutoClose

        onOpened: alertBody.forceActiveFocus()

        contentItem: FocusScope {
            id: alertBody
            implicitHeight: alertText.implicitHeight
            focus: true
            Keys.onReturnPressed: alert.answer(alert.defaultButton)
            Keys.onEnterPressed: alert.answer(alert.defaultButton)
            Label {
                id: alertText
                objectName: "alertText"
                width: parent.width
                text: alert.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
            }
        }
        // A positioner, not a layout: the buttons are made anew for each alert, and a layout
        // asked to place its items while the popup closes can still reach the deleted ones.
        footer: Item {
            implicitWidth: alertButtons.implicitWidth + 24
            implicitHeight: alertButtons.implicitHeight + 12
            Row {
                id: alertButtons
                anchors.right: parent.right
                anchors.rightMargin: 12
                spacing: 6
                Repeater {
                    model: alert.buttons
                    Button {
                        required property int index
                        required property string modelData
                        objectName: "alertButton" + index
                        // The screens' own button texts, never data.
                        text: modelData // lint: app text
                        highlighted: index === alert.defaultButton
                        palette.buttonText: index === alert.destructiveButton
                                            ? "#c01c28" : alert.palette.buttonText
                        onClicked: alert.answer(index)
                    }
                }
            }
        }
        onClosed: {
            if (!answered) {
                answered = true
                if (cancelButton >= 0)
                    host.service.answerAlert(ticket, cancelButton)
                else
                    host.service.dismiss(ticket)
            }
            // The next request opens once this one has finished closing.
            Qt.callLater(host.showNext)
        }
    }

    FileDialog {
        id: files
        objectName: "filePanel"
        property int ticket: -1
        // The host may join its window after it is made: the panel follows.
        parentWindow: host.Window.window
        onAccepted: {
            host.service.answerFilePanel(ticket, selectedFile)
            Qt.callLater(host.showNext)
        }
        onRejected: {
            host.service.dismiss(ticket)
            Qt.callLater(host.showNext)
        }
    }
}
