import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Ruvo.Common
import Ruvo.Conversation

// The row at the bottom of a chat: attach files, write (Return sends, Shift+Return starts a new
// line, the field grows up to six lines and then scrolls), send (also Ctrl+Return).
Pane {
    id: composer
    objectName: "composer"
    // The chat's composer model (it also takes the chat's drops).
    required property ComposerModel model

    padding: 10
    background: null

    function focusField() { field.forceActiveFocus() }

    RowLayout {
        anchors.fill: parent
        spacing: 8

        ToolButton {
            id: attachButton
            objectName: "attachButton"
            Layout.alignment: Qt.AlignBottom
            Layout.bottomMargin: 6
            enabled: composer.model.enabled
            icon.name: Icons.name("paperclip")
            display: AbstractButton.IconOnly
            text: qsTr("Attach")
            onClicked: filePicker.open()
            PlainToolTip {
                visible: attachButton.hovered
                text: composer.model.attachHelp
            }
        }

        ScrollView {
            id: fieldScroll
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignBottom
            Layout.preferredHeight: Math.min(field.implicitHeight, fieldMetrics.lineSpacing * 6 + 16)
            enabled: composer.model.enabled

            TextArea {
                id: field
                objectName: "composerField"
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                padding: 8
                background: Rectangle {
                    radius: 10
                    color: Qt.rgba(field.palette.mid.r, field.palette.mid.g, field.palette.mid.b, 0.25)
                }
                onTextChanged: if (composer.model.draft !== text) composer.model.draft = text
                // Tab moves the focus on, as in any text field that is not a code editor.
                Keys.onTabPressed:
                    nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                Keys.onBacktabPressed:
                    nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                Keys.onPressed: (event) => {
                    if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                        if (event.modifiers & Qt.ShiftModifier)
                            return
                        event.accepted = true
                        if (!(event.modifiers & Qt.ControlModifier) || composer.model.sendEnabled)
                            composer.model.send()
                    } else if (event.matches(StandardKey.Paste)) {
                        // Files and images are sent; anything else is pasted as text.
                        if (composer.model.paste())
                            event.accepted = true
                    }
                }
                FontMetrics {
                    id: fieldMetrics
                    font: field.font
                }
                // The placeholder can hold the contact's name: drawn here as plain text (a
                // field's own placeholder reads markup).
                Label {
                    objectName: "composerPlaceholder"
                    x: field.leftPadding
                    y: field.topPadding
                    width: field.width - field.leftPadding - field.rightPadding
                    visible: field.length === 0 && field.preeditText.length === 0
                    text: composer.model.placeholder
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: field.placeholderTextColor
                }
            }
        }

        ToolButton {
            objectName: "sendButton"
            Layout.alignment: Qt.AlignBottom
            enabled: composer.model.sendEnabled
            icon.name: Icons.name("arrow.up.circle.fill")
            icon.color: composer.palette.highlight
            icon.width: 22
            icon.height: 22
            display: AbstractButton.IconOnly
            text: qsTr("Send")
            onClicked: composer.model.send()
        }
    }

    Shortcut {
        sequence: "Ctrl+Return"
        enabled: composer.model.sendEnabled
        onActivated: composer.model.send()
    }

    Connections {
        target: composer.model
        function onDraftChanged() {
            if (field.text !== composer.model.draft)
                field.text = composer.model.draft
        }
    }

    FileDialog {
        id: filePicker
        objectName: "attachFileDialog"
        fileMode: FileDialog.OpenFiles
        // Where the app's other panels open: the last folder used, else home (not the folder
        // the app was started in).
        currentFolder: AppContext.dialogs.startFolder()
        onAccepted: composer.model.sendFiles(selectedFiles)
    }
}
